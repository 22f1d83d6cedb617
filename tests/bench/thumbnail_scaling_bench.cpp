// A thumbnail's scaling: stored picture thumbnails and clip frames to 80 x 60, the
// weights worked out once per image, against the line-by-line reference of ShrinkRow
// and StretchRow (one weight per source position).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "thumbs/scale_image.h"

namespace {

std::vector<std::uint8_t> Image(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * kly::kPixelBytes);
  std::mt19937 rng(1);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  return px;
}

// Arguments: source width and height.
void BM_ScaleImage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint8_t> src = Image(w, h);
  std::vector<std::uint8_t> dst(80 * 60 * kly::kPixelBytes);
  for (auto _ : state) {
    if (kly::ScaleImage(w, h, src.data(), 80, 60, dst.data()) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_LineByLine(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint8_t> src = Image(w, h);
  std::vector<std::uint8_t> middle(static_cast<std::size_t>(80) * h * kly::kPixelBytes);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(h) * kly::kPixelBytes);
  std::vector<std::uint8_t> column(60 * kly::kPixelBytes);
  const auto resize = [](int n, const std::uint8_t* in, int m, std::uint8_t* out) {
    (m < n ? kly::ShrinkRow : kly::StretchRow)(n, in, m, out);
  };
  for (auto _ : state) {
    for (int y = 0; y < h; ++y)
      resize(w, &src[static_cast<std::size_t>(3) * w * y], 80, &middle[3 * 80 * y]);
    for (int x = 0; x < 80; ++x) {
      for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) line[3 * y + c] = middle[3 * (80 * y + x) + c];
      resize(h, line.data(), 60, column.data());
      benchmark::DoNotOptimize(column.data());
    }
    benchmark::ClobberMemory();
  }
}

// A stored thumbnail of a 640 x 480 picture shrunk less than 80 x 60 would be (the
// largest the camera keeps, 126 x 126), one stretched (42 x 30), a clip frame.
#define KLY_SIZES ->Args({126, 126})->Args({42, 30})->Args({160, 112})
BENCHMARK(BM_ScaleImage) KLY_SIZES;
BENCHMARK(BM_LineByLine) KLY_SIZES;

}  // namespace

BENCHMARK_MAIN();
