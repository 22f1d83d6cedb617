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

// For each pattern of 0xFF bytes among 8 source bytes, the byte shuffle that spreads
// them over 8 to 16 output bytes with a 0x00 (shuffle index 0x80) behind each 0xFF.
struct ExpandTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t extra[256];  // the 0x00 bytes added: the number of 0xFFs
  ExpandTable() {
    for (int mask = 0; mask < 256; ++mask) {
      int o = 0;
      for (int j = 0; j < 8; ++j) {
        shuffle[mask][o++] = static_cast<std::uint8_t>(j);
        if (mask & (1 << j)) shuffle[mask][o++] = 0x80;
      }
      extra[mask] = static_cast<std::uint8_t>(o - 8);
      while (o < 16) shuffle[mask][o++] = 0x80;
    }
  }
};

const ExpandTable kExpand;

// 32 source bytes: clean ones stored whole, others spread eight at a time through the
// table, without a branch per 0xFF.
KLY_AVX2 inline std::uint8_t* Stuff32(const std::uint8_t* src, std::uint8_t* out, __m256i ff) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, ff)));
  if (mask == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    return out + 32;
  }
  const __m128i halves[2] = {_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)};
  for (int q = 0; q < 4; ++q) {
    const std::uint32_t m = (mask >> (8 * q)) & 0xFF;
    const __m128i eight = (q & 1) ? _mm_srli_si128(halves[q >> 1], 8) : halves[q >> 1];
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.shuffle[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(eight, shuffle));
    out += 8 + kExpand.extra[m];
  }
  return out;
}

}  // namespace

KLY_AVX2_ENTRY std::size_t StuffBlocksAvx2(const std::uint8_t* src, std::size_t n,
                                           std::uint8_t** dst) {
  std::uint8_t* out = *dst;
  std::size_t i = 0;
  const __m256i ff = _mm256_set1_epi8(-1);
  // Each step may store up to 16 bytes past what it produces; the caller's room for the
  // stuffed rest covers that while enough source is left.
  while (n - i >= 64) {
    out = Stuff32(src + i, out, ff);
    i += 32;
  }
  *dst = out;
  return i;
}

#else

bool StuffingAvx2Available() { return false; }
std::size_t StuffBlocksAvx2(const std::uint8_t*, std::size_t, std::uint8_t**) { return 0; }

#endif

}  // namespace kly
