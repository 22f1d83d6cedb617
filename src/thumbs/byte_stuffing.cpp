#include "thumbs/byte_stuffing.h"

#include <bit>
#include <cstring>

namespace kly {
namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::size_t kChunk = 32;

std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 0x80 in exactly the bytes of v that are 0xFF.
std::uint64_t FfBytes(std::uint64_t v) {
  const std::uint64_t x = ~v;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Non-zero when some byte of v is 0xFF (may not say which; enough to take the slow way).
std::uint64_t AnyFf(std::uint64_t v) {
  const std::uint64_t x = ~v;
  return (x - kOnes) & v & kHigh;
}

}  // namespace

std::size_t CountStuffedBytes(const std::uint8_t* src, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    count += static_cast<std::size_t>(std::popcount(FfBytes(LoadWord(src + i))));
  for (; i < n; ++i) count += src[i] == 0xFF;
  return count;
}

std::uint8_t* StuffBytesScalar(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  for (std::size_t i = 0; i < n; ++i) {
    *dst++ = src[i];
    if (src[i] == 0xFF) *dst++ = 0x00;
  }
  return dst;
}

std::uint8_t* StuffBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  // Entropy-coded data has a 0xFF about once in 256 bytes, so most chunks hold none
  // and go over whole.
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const std::uint64_t a = LoadWord(src + i);
    const std::uint64_t b = LoadWord(src + i + 8);
    const std::uint64_t c = LoadWord(src + i + 16);
    const std::uint64_t d = LoadWord(src + i + 24);
    if ((AnyFf(a) | AnyFf(b) | AnyFf(c) | AnyFf(d)) == 0) {
      std::memcpy(dst, src + i, kChunk);
      dst += kChunk;
    } else {
      dst = StuffBytesScalar(src + i, kChunk, dst);
    }
  }
  return StuffBytesScalar(src + i, n - i, dst);
}

}  // namespace kly
