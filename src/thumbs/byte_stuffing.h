// JPEG byte stuffing of entropy-coded data: every 0xFF byte is followed by a 0x00 so
// that a decoder does not take it for a marker. The camera stores its scan data
// unstuffed; a download stuffs it on the way into the caller's block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

// The number of 0xFF bytes in src: how much longer the stuffed data is.
std::size_t CountStuffedBytes(const std::uint8_t* src, std::size_t n);

// Whether src stuffed is at most `room` bytes longer than src; stops counting as soon
// as the answer is sure.
bool StuffedFits(const std::uint8_t* src, std::size_t n, std::size_t room);

// Write src stuffed into dst, which must have room for n + CountStuffedBytes(src, n)
// bytes; return the end of what was written. The scalar loop is the reference; the
// other produces the same bytes a word at a time.
std::uint8_t* StuffBytesScalar(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);
std::uint8_t* StuffBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

// StuffBytes uses AVX2 where the processor has it; tests turn it off to check the
// 16-byte path on its own. Returns whether AVX2 is in use afterwards.
bool UseAvx2Stuffing(bool allowed);

}  // namespace kly
