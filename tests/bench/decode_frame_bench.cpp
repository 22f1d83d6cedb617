// DecodeFrame in the clip-thumbnail mode (4:2:0, 3-byte BGR, bottom-up) on each of its
// paths (AVX2, SSE2, the scalar reference), beside libjpeg-turbo decoding the same
// frames as JPEG files (integer IDCT, BGR, no fancy upsampling, rows written bottom-up),
// and the cost of InitDecoderTables.
//
//   build-<dir>/tests/decode_frame_bench --benchmark_min_time=0.5
//
// prints pixels per second for each and, at the end, the ratio ours / theirs per path.
// docs/benchmarks.md has the build command and the figures.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// `planar`: the frame's planes instead of pixels, as the enlarging modes decode first.
void Ours(benchmark::State& state, kly::decoder::FastPath path, bool planar = false) {
  if (!kly::decoder::SelectFastPath(path)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            q = static_cast<int>(state.range(2));
  const Sample& s = GetSample(w, h, q);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3);  // room for either output
  kly::decoder::InitDecoderTables();
  kly::decoder::LoadQuantPair(ClipQuantSets[q]);
  for (auto _ : state) {
    const auto r =
        kly::decoder::DecodeFrame(s.size, s.frame.data(), w, h, kly::decoder::kUseLoadedQuantPair,
                                  0, planar ? 1 : 0, 0, w * 3, 1, 1, out.data(), 0, nullptr);
    if (r != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  kly::decoder::EnableFastPaths(true);
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frame bytes"] = s.size;
}

// Each path forced; the library itself takes the first that the processor has.
void OursAvx2(benchmark::State& state) { Ours(state, kly::decoder::FastPath::kAvx2); }
void OursSse2(benchmark::State& state) { Ours(state, kly::decoder::FastPath::kSse2); }
void OursScalar(benchmark::State& state) { Ours(state, kly::decoder::FastPath::kScalar); }
void OursPlanarAvx2(benchmark::State& state) { Ours(state, kly::decoder::FastPath::kAvx2, true); }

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

BENCHMARK(OursAvx2)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursSse2)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursScalar)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursPlanarAvx2)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libjpeg)->Apply(Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(InitTablesReused);
BENCHMARK(BuildTablesFully)->Unit(benchmark::kMicrosecond);

// Prints ours / theirs in pixels per second, for each of our paths, after the usual table.
// With --benchmark_repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && !median)) continue;
      Time& t = times_[r.run_name.function_name][r.run_name.args];
      if (median || !t.median) t = {r.GetAdjustedRealTime(), median};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& theirs = times_["Libjpeg"];
    for (const char* path : {"OursAvx2", "OursSse2", "OursScalar"}) {
      for (const auto& [args, ours] : times_[path]) {
        const auto it = theirs.find(args);
        if (it == theirs.end()) continue;
        std::printf("ratio %-10s / libjpeg-turbo  %-10s %.2f\n", path, args.c_str(),
                    it->second.time / ours.time);
      }
    }
  }

 private:
  struct Time {
    double time = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Time>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
