// Area-averaging resize of 24-bit images in whole-number weights: rows first, then
// columns. Shrinking measures in tenths of a source pixel, stretching in thousandths
// and starts averaging at the third source pixel (the first two are copied).
#pragma once

#include <cstdint>

namespace kly {

inline constexpr int kPixelBytes = 3;

// Resizes an sw x sh image to dw x dh (rows of width x 3 bytes, no gaps; the row order
// is kept). 0, or KLY_ERR_FAIL when a size is not positive, a line of fewer than 3
// pixels would be stretched, or memory is short; then dst is untouched.
std::int32_t ScaleImage(std::int32_t sw, std::int32_t sh, const std::uint8_t* src, std::int32_t dw,
                        std::int32_t dh, std::uint8_t* dst);

// One line of n pixels to m: ShrinkRow for m < n, StretchRow for m > n. Return 0.
std::int32_t ShrinkRow(std::int32_t n, const std::uint8_t* src, std::int32_t m, std::uint8_t* dst);
std::int32_t StretchRow(std::int32_t n, const std::uint8_t* src, std::int32_t m, std::uint8_t* dst);

}  // namespace kly
