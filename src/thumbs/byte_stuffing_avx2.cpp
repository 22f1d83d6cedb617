#include "thumbs/byte_stuffing_avx2.h"

#if KLY_STUFFING_HAS_AVX2
#include <immintrin.h>
#endif

namespace kly {

#if KLY_STUFFING_HAS_AVX2

#define KLY_AVX2 __attribute__((target("avx2")))
// 32-bit Windows callers keep only 4-byte stack alignment; the entry realigns it for
// the 32-byte vectors it may spill.
#if defined(__i386__)
#define KLY_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define KLY_AVX2_ENTRY KLY_AVX2
#endif

bool StuffingAvx2Available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

namespace {

constexpr std::size_t kBlock = 128;

KLY_AVX2 inline void Copy128(const std::uint8_t* from, std::uint8_t* to) {
  const auto* s = reinterpret_cast<const __m256i*>(from);
  auto* d = reinterpret_cast<__m256i*>(to);
  _mm256_storeu_si256(d, _mm256_loadu_si256(s));
  _mm256_storeu_si256(d + 1, _mm256_loadu_si256(s + 1));
  _mm256_storeu_si256(d + 2, _mm256_loadu_si256(s + 2));
  _mm256_storeu_si256(d + 3, _mm256_loadu_si256(s + 3));
}

KLY_AVX2 inline std::uint64_t FfMask(__m256i a, __m256i b, __m256i ff) {
  const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, ff)));
  const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, ff)));
  return lo | (static_cast<std::uint64_t>(hi) << 32);
}

}  // namespace

KLY_AVX2_ENTRY std::size_t StuffBlocksAvx2(const std::uint8_t* src, std::size_t n, std::uint8_t** dst) {
  std::uint8_t* out = *dst;
  std::size_t i = 0;
  const __m256i ff = _mm256_set1_epi8(-1);
  while (n - i >= 2 * kBlock) {
    const auto* s = reinterpret_cast<const __m256i*>(src + i);
    auto* d = reinterpret_cast<__m256i*>(out);
    const __m256i v0 = _mm256_loadu_si256(s), v1 = _mm256_loadu_si256(s + 1);
    const __m256i v2 = _mm256_loadu_si256(s + 2), v3 = _mm256_loadu_si256(s + 3);
    _mm256_storeu_si256(d, v0);
    _mm256_storeu_si256(d + 1, v1);
    _mm256_storeu_si256(d + 2, v2);
    _mm256_storeu_si256(d + 3, v3);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, ff), _mm256_cmpeq_epi8(v1, ff)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v2, ff), _mm256_cmpeq_epi8(v3, ff)));
    if (_mm256_testz_si256(any, any)) {
      i += kBlock;
      out += kBlock;
      continue;
    }
    // Each 0xFF: its 0x00 behind it, and the rest of the block stored again one byte
    // further on (reading and writing up to a block past this one, hence two left).
    std::size_t shift = 0;
    for (int half = 0; half < 2; ++half) {
      std::uint64_t mask = half == 0 ? FfMask(v0, v1, ff) : FfMask(v2, v3, ff);
      while (mask != 0) {
        const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask)) + 64u * half;
        ++shift;
        out[k + shift] = 0x00;
        Copy128(src + i + k + 1, out + k + 1 + shift);
        mask &= mask - 1;
      }
    }
    i += kBlock;
    out += kBlock + shift;
  }
  *dst = out;
  return i;
}

#else

bool StuffingAvx2Available() { return false; }
std::size_t StuffBlocksAvx2(const std::uint8_t*, std::size_t, std::uint8_t**) { return 0; }

#endif

}  // namespace kly
