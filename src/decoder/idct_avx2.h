// The inverse DCT with AVX2: the same arithmetic as idct.cpp on eight rows or columns at
// once, 32-bit lanes that wrap exactly as the scalar code does.
#pragma once

#include <cstdint>

namespace kly::decoder {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KLY_DECODER_HAS_AVX2 1
// `table` null: coefficients already dequantised.
void InverseDctAvx2(std::int32_t* block, const std::int16_t* table) noexcept;
// Zeroes `count` blocks of 64 coefficients.
void ClearBlocksAvx2(std::int32_t* blocks, int count) noexcept;
#else
#define KLY_DECODER_HAS_AVX2 0
#endif

}  // namespace kly::decoder
