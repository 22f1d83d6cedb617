#include "thumbs/scale_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/exact_divisor.h"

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

// The weights of one line length pair, worked out once for every row or column of an
// image: each output pixel is the sum of its source pixels times their weights, divided
// by its span, exactly as AveragePositions computes it position by position.
//
// Every averaged pixel of a line has the same span, so one divisor serves the line. And
// every one gets the same number of terms, the most any of them has, the others padded
// with terms of weight 0: a loop whose count changes from pixel to pixel (two source
// pixels, then three, ...) costs a mispredicted branch on most pixels written.
class LinePlan {
 public:
  bool Make(std::int32_t n, std::int32_t m) {
    n_ = n;
    m_ = m;
    if (m == n) return true;
    const bool shrink = m < n;
    const std::int64_t unit = shrink ? kShrinkUnit : kStretchUnit;
    const std::int64_t k = unit * n / m;  // the span of every averaged pixel
    if (k == 0) return false;             // a stretch by more than a unit per pixel
    copied_ = shrink ? 0 : kCopiedPixels;
    const std::int64_t start = shrink ? 0 : kCopiedPixels * kStretchUnit;
    const auto span = [&](std::int32_t i) {
      const std::int64_t t0 = start + (i - copied_) * k;
      return std::pair{t0, t0 + k};
    };
    // The most source pixels an output spans.
    std::int64_t most = 0;
    for (std::int32_t i = copied_; i < m; ++i) {
      const auto [t0, t1] = span(i);
      most = std::max(most, (t1 - 1) / unit - t0 / unit + 1);
    }
    perOutput_ = static_cast<std::uint32_t>(most);
    if (!terms_.Allocate(static_cast<std::size_t>(m - copied_) * perOutput_)) return false;
    for (std::int32_t i = copied_; i < m; ++i) {
      const auto [t0, t1] = span(i);
      Term* t = &terms_[static_cast<std::size_t>(i - copied_) * perOutput_];
      std::int64_t j = t0 / unit;
      for (; j * unit < t1; ++j, ++t) {
        const std::int64_t from = std::max(t0, j * unit);
        const std::int64_t to = std::min(t1, (j + 1) * unit);
        *t = {static_cast<std::uint32_t>(std::min<std::int64_t>(j, n - 1)),
              static_cast<std::uint32_t>(to - from)};
      }
      // The padding: the last source pixel again, adding nothing.
      for (std::int64_t pad = j - t0 / unit; pad < most; ++pad, ++t) *t = {t[-1].source, 0};
    }
    span_ = static_cast<std::uint32_t>(k);
    exact_ = ExactDivisor::Fits(span_);
    if (exact_) divisor_ = ExactDivisor(span_);
    return true;
  }

  // src and dst step `stride` bytes from one pixel of the line to the next.
  void Apply(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
             std::size_t dstStride) const {
    if (m_ == n_) {
      for (std::int32_t i = 0; i < n_; ++i)
        std::memcpy(dst + i * dstStride, src + i * srcStride, kPixelBytes);
      return;
    }
    for (std::int32_t i = 0; i < copied_; ++i)
      std::memcpy(dst + i * dstStride, src + i * srcStride, kPixelBytes);
    const ExactDivisor divisor = divisor_;
    const std::uint32_t span = span_;
    if (exact_) {
      Average(src, srcStride, dst, dstStride,
              [divisor](std::uint32_t s) { return divisor.Divide(s); });
    } else {  // spans too long for the multiplication (far larger images than a camera's)
      Average(src, srcStride, dst, dstStride, [span](std::uint32_t s) { return s / span; });
    }
  }

 private:
  struct Term {
    std::uint32_t source;  // pixel index in the line
    std::uint32_t weight;
  };

  template <class Divide>
  void Average(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
               std::size_t dstStride, Divide divide) const {
    const Term* t = terms_.data();
    for (std::size_t i = static_cast<std::size_t>(copied_); i < static_cast<std::size_t>(m_); ++i) {
      std::uint32_t s0 = 0, s1 = 0, s2 = 0;
      for (const Term* end = t + perOutput_; t < end; ++t) {
        const std::uint8_t* p = src + t->source * srcStride;
        s0 += t->weight * p[0];
        s1 += t->weight * p[1];
        s2 += t->weight * p[2];
      }
      std::uint8_t* out = dst + i * dstStride;
      out[0] = static_cast<std::uint8_t>(divide(s0));
      out[1] = static_cast<std::uint8_t>(divide(s1));
      out[2] = static_cast<std::uint8_t>(divide(s2));
    }
  }

  std::int32_t n_ = 0;
  std::int32_t m_ = 0;
  std::int32_t copied_ = 0;  // a stretch's first pixels, copied as they are
  std::uint32_t perOutput_ = 0;
  std::uint32_t span_ = 0;
  bool exact_ = false;
  ExactDivisor divisor_;
  HeapArray<Term> terms_;  // perOutput_ for each averaged pixel in turn
};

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
  // Every row has the same weights, and so has every column: work them out once.
  HeapArray<std::uint8_t> middle;  // dw x sh
  LinePlan rows;
  LinePlan columns;
  if (!middle.Allocate(px(dw) * static_cast<std::size_t>(sh)) || !rows.Make(sw, dw) ||
      !columns.Make(sh, dh))
    return KLY_ERR_FAIL;

  for (std::int32_t y = 0; y < sh; ++y)
    rows.Apply(src + px(sw) * y, kPixelBytes, middle.data() + px(dw) * y, kPixelBytes);
  for (std::int32_t x = 0; x < dw; ++x)
    columns.Apply(middle.data() + px(x), px(dw), dst + px(x), px(dw));
  return 0;
}

}  // namespace kly
