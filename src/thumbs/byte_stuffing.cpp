#include "thumbs/byte_stuffing.h"

#include <cstring>

#include "thumbs/byte_stuffing_avx2.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KLY_STUFFING_SSE2 1
#endif

namespace kly {
namespace {

constexpr std::uint8_t kFf = 0xFF;

#if defined(KLY_STUFFING_SSE2)
constexpr std::size_t kLane = 16;

int LowestBit(std::uint64_t mask) {
#if defined(__GNUC__)
  return __builtin_ctzll(mask);
#else
  int k = 0;
  while ((mask & 1u) == 0) mask >>= 1, ++k;
  return k;
#endif
}
#endif

}  // namespace

std::size_t CountStuffedBytes(const std::uint8_t* src, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(KLY_STUFFING_SSE2)
  // Byte-wide counters, emptied before they can wrap.
  while (n - i >= kLane) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && n - i >= kLane; ++round, i += kLane) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) count += src[i] == kFf;
  return count;
}

bool StuffedFits(const std::uint8_t* src, std::size_t n, std::size_t room) {
  // The stuffing adds at most one byte per byte not yet counted, so counting can stop
  // as soon as even that could not exceed the room left.
  constexpr std::size_t kStep = 4096;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < n; i += kStep) {
    if (counted + (n - i) <= room) return true;
    const std::size_t part = n - i < kStep ? n - i : kStep;
    counted += CountStuffedBytes(src + i, part);
    if (counted > room) return false;
  }
  return counted <= room;
}

std::uint8_t* StuffBytesScalar(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  for (std::size_t i = 0; i < n; ++i) {
    *dst++ = src[i];
    if (src[i] == kFf) *dst++ = 0x00;
  }
  return dst;
}

namespace {
bool useAvx2 = StuffingAvx2Available();
}  // namespace

bool UseAvx2Stuffing(bool allowed) {
  useAvx2 = allowed && StuffingAvx2Available();
  return useAvx2;
}

std::uint8_t* StuffBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  std::size_t i = useAvx2 ? StuffBlocksAvx2(src, n, &dst) : 0;
#if defined(KLY_STUFFING_SSE2)
  // Entropy-coded data has a 0xFF about once in 256 bytes: 64 bytes at a time are
  // copied whole while there is none.
  const __m128i ff = _mm_set1_epi8(-1);
  // Each 0xFF inside a block: the rest of the block is stored again one byte further
  // on, behind its 0x00 (reading and writing up to 64 bytes past the block, so at
  // least two blocks must be left).
  auto copy64 = [](const std::uint8_t* from, std::uint8_t* to) {
    const auto* s = reinterpret_cast<const __m128i*>(from);
    auto* d = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(d, _mm_loadu_si128(s));
    _mm_storeu_si128(d + 1, _mm_loadu_si128(s + 1));
    _mm_storeu_si128(d + 2, _mm_loadu_si128(s + 2));
    _mm_storeu_si128(d + 3, _mm_loadu_si128(s + 3));
  };
  while (n - i >= 8 * kLane) {
    const auto* s = reinterpret_cast<const __m128i*>(src + i);
    auto* d = reinterpret_cast<__m128i*>(dst);
    const __m128i v0 = _mm_loadu_si128(s), v1 = _mm_loadu_si128(s + 1);
    const __m128i v2 = _mm_loadu_si128(s + 2), v3 = _mm_loadu_si128(s + 3);
    const __m128i c0 = _mm_cmpeq_epi8(v0, ff), c1 = _mm_cmpeq_epi8(v1, ff);
    const __m128i c2 = _mm_cmpeq_epi8(v2, ff), c3 = _mm_cmpeq_epi8(v3, ff);
    _mm_storeu_si128(d, v0);
    _mm_storeu_si128(d + 1, v1);
    _mm_storeu_si128(d + 2, v2);
    _mm_storeu_si128(d + 3, v3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) == 0) {
      i += 4 * kLane;
      dst += 4 * kLane;
      continue;
    }
    std::uint64_t mask =
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c0))) |
        (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c1))) << 16) |
        (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c2))) << 32) |
        (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c3))) << 48);
    std::size_t shift = 0;
    do {
      const int k = LowestBit(mask);
      ++shift;
      dst[k + shift] = 0x00;
      copy64(src + i + k + 1, dst + k + 1 + shift);
      mask &= mask - 1;
    } while (mask != 0);
    i += 4 * kLane;
    dst += 4 * kLane + shift;
  }
#else
  // Without vectors: the C library's search and copy over the runs between 0xFFs.
  while (i < n) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(src + i, kFf, n - i));
    const std::size_t run = ff != nullptr ? static_cast<std::size_t>(ff - (src + i)) + 1 : n - i;
    std::memcpy(dst, src + i, run);
    dst += run;
    i += run;
    if (ff != nullptr) *dst++ = 0x00;
  }
#endif
  return StuffBytesScalar(src + i, n - i, dst);
}

}  // namespace kly
