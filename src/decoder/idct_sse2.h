// The inverse DCT with SSE2: the same arithmetic as idct.cpp on four rows or columns at
// once, 32-bit lanes that wrap exactly as the scalar code does. Compiled for SSE2 function
// by function, so the rest of a 32-bit build still runs on processors without it.
#pragma once

#include <cstdint>

namespace kly::decoder {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KLY_DECODER_HAS_SSE2 1
// `table` null: coefficients already dequantised.
void InverseDctSse2(std::int32_t* block, const std::int16_t* table) noexcept;
// Zeroes `count` blocks of 64 coefficients.
void ClearBlocksSse2(std::int32_t* blocks, int count) noexcept;
#else
#define KLY_DECODER_HAS_SSE2 0
#endif

}  // namespace kly::decoder
