// Byte stuffing 32 bytes at a time with AVX2, for processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KLY_STUFFING_HAS_AVX2 1
#else
#define KLY_STUFFING_HAS_AVX2 0
#endif

namespace kly {

// Whether this processor (and system) can run the AVX2 path.
bool StuffingAvx2Available();

// Stuffs 32-byte steps while at least 64 bytes are left; returns how many
// source bytes it consumed and moves *dst past what it wrote. The caller stuffs the
// rest.
std::size_t StuffBlocksAvx2(const std::uint8_t* src, std::size_t n, std::uint8_t** dst);

}  // namespace kly
