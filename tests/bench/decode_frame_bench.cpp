// DecodeFrame in the clip-thumbnail mode (4:2:0, 3-byte BGR, bottom-up) beside
// libjpeg-turbo decoding the same frames as JPEG files (integer IDCT, BGR, no fancy
// upsampling, rows written bottom-up), and the cost of InitDecoderTables.
//
//   build-<dir>/tests/decode_frame_bench --benchmark_min_time=0.5
//
// prints pixels per second for each and, at the end, the ratio ours / theirs.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/clip_decoder.h"
#include "decoder/decoder_tables.h"
#include "decoder/fast_paths.h"
#include "support/clip_frames.h"

namespace {

using kly::decoder::ClipQuantSets;

constexpr int kPercent[8] = {100, 60, 40, 30, 20, 80, 200, 10};

struct Sample {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> frame;
  std::int32_t size;
};

const Sample& GetSample(int width, int height, int q) {
  static std::map<std::tuple<int, int, int>, Sample> cache;
  auto key = std::make_tuple(width, height, q);
  auto it = cache.find(key);
  if (it == cache.end()) {
    Sample s;
    s.jpeg = kly::test::EncodeClipJpeg(kly::test::SyntheticPhoto(width, height, 2024), width,
                                       height, false, kPercent[q]);
    s.frame = kly::test::StripToFrame(s.jpeg);
    s.size = static_cast<std::int32_t>(s.frame.size());
    // Camera reads come in 256-byte units; the slack is what the reader may touch.
    s.frame.resize((s.frame.size() / 256 + 1) * 256 + 8, 0);
    it = cache.emplace(key, std::move(s)).first;
  }
  return it->second;
}

void Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            q = static_cast<int>(state.range(2));
  const Sample& s = GetSample(w, h, q);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
  kly::decoder::InitDecoderTables();
  kly::decoder::LoadQuantPair(ClipQuantSets[q]);
  for (auto _ : state) {
    const auto r =
        kly::decoder::DecodeFrame(s.size, s.frame.data(), w, h, kly::decoder::kUseLoadedQuantPair,
                                  0, 0, 0, w * 3, 1, 1, out.data(), 0, nullptr);
    if (r != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frame bytes"] = s.size;
}

// The scalar reference code, for comparison with the fast paths.
void OursScalar(benchmark::State& state) {
  kly::decoder::EnableFastPaths(false);
  Ours(state);
  kly::decoder::EnableFastPaths(true);
}

void Libjpeg(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            q = static_cast<int>(state.range(2));
  const Sample& s = GetSample(w, h, q);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
  std::vector<JSAMPROW> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = &out[std::size_t(h - 1 - y) * w * 3];
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, s.jpeg.data(), static_cast<unsigned long>(s.jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      jpeg_read_scanlines(&d, &rows[d.output_scanline], d.output_height - d.output_scanline);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void InitTablesReused(benchmark::State& state) {
  kly::decoder::InitDecoderTables();
  for (auto _ : state) benchmark::DoNotOptimize(kly::decoder::InitDecoderTables());
}

void BuildTablesFully(benchmark::State& state) {
  auto tables = std::make_unique<kly::decoder::DecoderTables>();
  for (auto _ : state) {
    kly::decoder::BuildDecoderTables(*tables);
    benchmark::DoNotOptimize(tables.get());
  }
}

void Frames(benchmark::internal::Benchmark* b) {
  for (int q : {0, 4}) {
    b->Args({320, 240, q});
    b->Args({640, 480, q});
  }
}

BENCHMARK(Ours)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursScalar)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libjpeg)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(InitTablesReused);
BENCHMARK(BuildTablesFully)->Unit(benchmark::kMicrosecond);

// Prints ours / theirs in pixels per second after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(0, slash)][name.substr(slash)] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [args, ours] : times_["Ours"]) {
      const auto theirs = times_["Libjpeg"].find(args);
      if (theirs == times_["Libjpeg"].end()) continue;
      std::printf("ratio ours/libjpeg-turbo %-14s %.2f\n", args.c_str(), theirs->second / ours);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
