// The decoder's separable integer inverse DCT. The row and column passes round at
// different points; both must be followed exactly to reproduce the camera's pictures.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/quant_pairs.h"

namespace kly::decoder {

using CoefficientBlock = std::span<std::int32_t, kBlockSize>;

// Dequantised coefficients in natural order -> 64 level-shifted samples 0..255, in place.
// Arithmetic wraps in 32 bits, so any coefficients give defined (if meaningless) samples.
void InverseDct(CoefficientBlock block) noexcept;

// Multiplies by the quantisation table first, then does exactly what InverseDct does.
void InverseDctDequant(CoefficientBlock block,
                       std::span<const std::int16_t, kBlockSize> table) noexcept;

// The plain reference code, whatever the fast-path setting; the two above use the
// selected SIMD version (fast_paths.h), with identical results.
void InverseDctScalar(CoefficientBlock block) noexcept;
void InverseDctDequantScalar(CoefficientBlock block,
                             std::span<const std::int16_t, kBlockSize> table) noexcept;

}  // namespace kly::decoder
