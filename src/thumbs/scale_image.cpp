#include "thumbs/scale_image.h"

#include <algorithm>
#include <cstring>

#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"

namespace kly {
namespace {

constexpr std::int64_t kShrinkUnit = 10;     // tenths of a source pixel
constexpr std::int64_t kStretchUnit = 1000;  // thousandths
constexpr std::int32_t kCopiedPixels = 2;    // a stretch copies these and starts behind them

// The pixel spanning positions [t0, t1) of a line measured in `unit`s per source pixel,
// each position taking source pixel min(t / unit, n - 1).
// (The unit is a constant, so that its divisions become multiplications.)
template <std::int64_t unit>
void AveragePositions(const std::uint8_t* src, std::int32_t n, std::int64_t t0, std::int64_t t1,
                      std::uint8_t* out) {
  static_assert(kPixelBytes == 3);
  // Three sums in registers rather than an array: this runs once per pixel written.
  std::uint32_t s0 = 0, s1 = 0, s2 = 0;
  for (std::int64_t j = t0 / unit; j * unit < t1; ++j) {
    const std::int64_t from = std::max(t0, j * unit);
    const std::int64_t to = std::min(t1, (j + 1) * unit);
    const std::uint8_t* p = src + std::min<std::int64_t>(j, n - 1) * kPixelBytes;
    const auto weight = static_cast<std::uint32_t>(to - from);
    s0 += weight * p[0];
    s1 += weight * p[1];
    s2 += weight * p[2];
  }
  const auto span = static_cast<std::uint32_t>(t1 - t0);
  out[0] = static_cast<std::uint8_t>(s0 / span);
  out[1] = static_cast<std::uint8_t>(s1 / span);
  out[2] = static_cast<std::uint8_t>(s2 / span);
}

void ResizeLine(std::int32_t n, const std::uint8_t* src, std::int32_t m, std::uint8_t* dst) {
  if (m < n) {
    ShrinkRow(n, src, m, dst);
  } else if (m > n) {
    StretchRow(n, src, m, dst);
  } else {
    std::memcpy(dst, src, static_cast<std::size_t>(n) * kPixelBytes);
  }
}

}  // namespace

std::int32_t ShrinkRow(std::int32_t n, const std::uint8_t* src, std::int32_t m, std::uint8_t* dst) {
  const std::int64_t k = kShrinkUnit * n / m;
  for (std::int32_t i = 0; i < m; ++i) {
    AveragePositions<kShrinkUnit>(src, n, i * k, (i + 1) * k, dst + i * kPixelBytes);
  }
  return 0;
}

std::int32_t StretchRow(std::int32_t n, const std::uint8_t* src, std::int32_t m,
                        std::uint8_t* dst) {
  std::memcpy(dst, src, kCopiedPixels * kPixelBytes);
  const std::int64_t k = kStretchUnit * n / m;
  const std::int64_t start = kCopiedPixels * kStretchUnit;
  for (std::int32_t i = kCopiedPixels; i < m; ++i) {
    AveragePositions<kStretchUnit>(src, n, start + (i - kCopiedPixels) * k,
                                   start + (i - kCopiedPixels + 1) * k, dst + i * kPixelBytes);
  }
  return 0;
}

std::int32_t ScaleImage(std::int32_t sw, std::int32_t sh, const std::uint8_t* src, std::int32_t dw,
                        std::int32_t dh, std::uint8_t* dst) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return KLY_ERR_FAIL;
  // A stretch copies two pixels and averages from the third: shorter lines have none.
  if ((dw > sw && sw < kCopiedPixels + 1) || (dh > sh && sh < kCopiedPixels + 1))
    return KLY_ERR_FAIL;

  const auto px = [](std::int32_t count) { return static_cast<std::size_t>(count) * kPixelBytes; };
  HeapArray<std::uint8_t> middle;  // dw x sh
  HeapArray<std::uint8_t> lineIn;
  HeapArray<std::uint8_t> lineOut;
  const std::int32_t longest = std::max({sw, sh, dw, dh});
  if (!middle.Allocate(px(dw) * static_cast<std::size_t>(sh)) || !lineIn.Allocate(px(longest)) ||
      !lineOut.Allocate(px(longest)))
    return KLY_ERR_FAIL;

  for (std::int32_t y = 0; y < sh; ++y) {
    std::memcpy(lineIn.data(), src + px(sw) * y, px(sw));
    ResizeLine(sw, lineIn.data(), dw, middle.data() + px(dw) * y);
  }
  for (std::int32_t x = 0; x < dw; ++x) {
    for (std::int32_t y = 0; y < sh; ++y)
      std::memcpy(lineIn.data() + px(y), middle.data() + px(dw) * y + px(x), kPixelBytes);
    ResizeLine(sh, lineIn.data(), dh, lineOut.data());
    for (std::int32_t y = 0; y < dh; ++y)
      std::memcpy(dst + px(dw) * y + px(x), lineOut.data() + px(y), kPixelBytes);
  }
  return 0;
}

}  // namespace kly
