// The hot loop of a picture download: the whole WorkBuffer's worth of scan data stuffed
// into a JPEG file image, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/library_state.h"
#include "thumbs/byte_stuffing.h"
#include "thumbs/picture_file.h"

namespace {

constexpr std::size_t kScanBytes = kly::kWorkBufferBytes;  // 14 MiB

// Entropy-coded data looks random: a 0xFF about once in 256 bytes.
const std::vector<std::uint8_t>& Scan() {
  static const std::vector<std::uint8_t> scan = [] {
    std::vector<std::uint8_t> s(kScanBytes);
    std::mt19937 rng(1);
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    return s;
  }();
  return scan;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& scan = Scan();
  std::vector<std::uint8_t> out(scan.size());
  for (auto _ : state) {
    std::memcpy(out.data(), scan.data(), scan.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scan.size()));
}

void BM_ComposePictureFile(benchmark::State& state) {
  const auto& scan = Scan();
  // The block size KLY_GetFileInfo reports, twice the length: the fit has to be counted.
  std::vector<std::uint8_t> out(2 * scan.size());
  const kly::PictureRecord picture{0x2800, static_cast<std::uint32_t>(scan.size()), 0, 80, 60};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kly::ComposePictureFile(picture, scan.data(), scan.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scan.size()));
}

void BM_StuffBytesScalar(benchmark::State& state) {
  const auto& scan = Scan();
  std::vector<std::uint8_t> out(2 * scan.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(kly::StuffBytesScalar(scan.data(), scan.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scan.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposePictureFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StuffBytesScalar)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
