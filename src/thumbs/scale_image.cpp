#include "thumbs/scale_image.h"

#include <algorithm>
#include <cstring>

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
class LinePlan {
 public:
  bool Make(std::int32_t n, std::int32_t m) {
    n_ = n;
    m_ = m;
    if (m == n) return true;
    // An output pixel [t0, t1) takes at most (t1 - t0) / unit + 2 source pixels; over a
    // line that is at most n + 2m terms for a shrink and 2m for a stretch.
    const auto outputs = static_cast<std::size_t>(m);
    if (!terms_.Allocate(static_cast<std::size_t>(n) + 2 * outputs) ||
        !outputs_.Allocate(outputs + 1))
      return false;
    std::size_t used = 0;
    exact_ = true;
    const auto add = [&](std::int32_t i, std::int64_t unit, std::int64_t t0, std::int64_t t1) {
      Output& o = outputs_[static_cast<std::size_t>(i)];
      o.firstTerm = static_cast<std::uint32_t>(used);
      for (std::int64_t j = t0 / unit; j * unit < t1; ++j) {
        const std::int64_t from = std::max(t0, j * unit);
        const std::int64_t to = std::min(t1, (j + 1) * unit);
        terms_[used++] = {static_cast<std::uint32_t>(std::min<std::int64_t>(j, n - 1)),
                          static_cast<std::uint32_t>(to - from)};
      }
      o.span = static_cast<std::uint32_t>(t1 - t0);
      if (ExactDivisor::Fits(o.span))
        o.divisor = ExactDivisor(o.span);
      else
        exact_ = false;
    };
    std::int32_t i = 0;
    if (m < n) {
      const std::int64_t k = kShrinkUnit * n / m;
      for (; i < m; ++i) add(i, kShrinkUnit, i * k, (i + 1) * k);
    } else {
      const std::int64_t k = kStretchUnit * n / m;
      const std::int64_t start = kCopiedPixels * kStretchUnit;
      for (; i < kCopiedPixels; ++i) add(i, 1, i, i + 1);  // copied: one whole source pixel
      for (; i < m; ++i)
        add(i, kStretchUnit, start + (i - kCopiedPixels) * k, start + (i - kCopiedPixels + 1) * k);
    }
    outputs_[outputs].firstTerm = static_cast<std::uint32_t>(used);
    return true;
  }

  // src and dst step `stride` bytes from one pixel of the line to the next.
  void Apply(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
             std::size_t dstStride) const {
    if (m_ == n_) {
      for (std::int32_t i = 0; i < n_; ++i)
        std::memcpy(dst + i * dstStride, src + i * srcStride, kPixelBytes);
    } else if (exact_) {
      Average(src, srcStride, dst, dstStride,
              [](std::uint32_t s, const Output& o) { return o.divisor.Divide(s); });
    } else {  // spans too long for the multiplication (far larger images than a camera's)
      Average(src, srcStride, dst, dstStride,
              [](std::uint32_t s, const Output& o) { return s / o.span; });
    }
  }

 private:
  struct Term {
    std::uint32_t source;  // pixel index in the line
    std::uint32_t weight;
  };
  struct Output {
    std::uint32_t firstTerm;  // terms of output i: [first of i, first of i + 1)
    std::uint32_t span;
    ExactDivisor divisor;  // of span, where it fits
  };

  template <class Divide>
  void Average(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
               std::size_t dstStride, Divide divide) const {
    for (std::size_t i = 0; i < static_cast<std::size_t>(m_); ++i) {
      std::uint32_t s0 = 0, s1 = 0, s2 = 0;
      const Output& o = outputs_[i];
      for (std::uint32_t t = o.firstTerm; t < outputs_[i + 1].firstTerm; ++t) {
        const std::uint8_t* p = src + terms_[t].source * srcStride;
        const std::uint32_t w = terms_[t].weight;
        s0 += w * p[0];
        s1 += w * p[1];
        s2 += w * p[2];
      }
      std::uint8_t* out = dst + i * dstStride;
      out[0] = static_cast<std::uint8_t>(divide(s0, o));
      out[1] = static_cast<std::uint8_t>(divide(s1, o));
      out[2] = static_cast<std::uint8_t>(divide(s2, o));
    }
  }

  std::int32_t n_ = 0;
  std::int32_t m_ = 0;
  bool exact_ = true;
  HeapArray<Term> terms_;
  HeapArray<Output> outputs_;  // m + 1: the last holds only the end of the terms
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
