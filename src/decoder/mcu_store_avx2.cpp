/*
 * Converts one transformed MCU to packed pixels, sixteen pixels of a row at a time. For each
 * chroma row it gathers the colour terms once, widens them to pixel pairs, and adds them to the
 * luma of the one or two pixel rows that share them. The sums are clamped to bytes and interleaved
 * as three or four bytes per pixel. Run-time format flags are turned into template arguments
 * before the loops start.
 */
#include "decoder/mcu_store_avx2.h"

#if KLY_DECODER_HAS_AVX2

#include <immintrin.h>

#include <array>

namespace kly::decoder {
namespace {

#define KLY_AVX2 __attribute__((target("avx2")))

// pshufb masks that interleave three planes of 16 bytes into 48 bytes: chunk c, plane p.
struct InterleaveMasks {
  std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> m;
};
constexpr InterleaveMasks MakeMasks() {
  InterleaveMasks masks{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 16; ++k) {
      const int g = 16 * c + k;
      // Output byte g belongs to plane g % 3 and comes from its byte g / 3; for chunk 1, k = 0, g
      // is 16, so plane 1 supplies byte 5. The other planes get -1, whose high bit makes the
      // shuffle write zero, so Write3 can merge them with OR.
      for (int p = 0; p < 3; ++p)
        masks.m[c][p][k] = static_cast<std::int8_t>(g % 3 == p ? g / 3 : -1);
    }
  }
  return masks;
}
constexpr InterleaveMasks kMasks = MakeMasks();

KLY_AVX2 inline __m128i Mask(int c, int p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMasks.m[c][p].data()));
}

KLY_AVX2 inline void Write3(std::uint8_t* out, __m128i p0, __m128i p1, __m128i p2) {
  // Writes exactly 48 bytes, so nothing past the sixteenth pixel is touched.
  for (int c = 0; c < 3; ++c) {
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(p0, Mask(c, 0)), _mm_shuffle_epi8(p1, Mask(c, 1))),
        _mm_shuffle_epi8(p2, Mask(c, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * c), v);
  }
}

// A 0 pad byte, then the three colour bytes.
KLY_AVX2 inline void Write4(std::uint8_t* out, __m128i p0, __m128i p1, __m128i p2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(zero, p0), b = _mm_unpackhi_epi8(zero, p0);
  const __m128i c = _mm_unpacklo_epi8(p1, p2), d = _mm_unpackhi_epi8(p1, p2);
  // Bytes pair up as (0, p0) and (p1, p2); interleaving those pairs as 16-bit units gives 0, p0,
  // p1, p2 for each pixel.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(b, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(b, d));
}

// Sixteen luma samples of one pixel row as 16-bit lanes.
KLY_AVX2 inline __m256i LumaRow(const std::int32_t* left, const std::int32_t* right) {
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left));
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right));
  // The pack works per 128-bit half and leaves left 0..3, right 0..3, left 4..7, right 4..7.
  // Selector 0xD8 swaps the middle two quarters to restore pixel order.
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(l, r), 0xD8);
}

KLY_AVX2 inline __m128i Clamp(__m256i v) {
  // The unsigned saturating pack is the clamp: 280 becomes 255 and -12 becomes 0. Packing the two
  // halves as separate operands keeps the pixels in order.
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

struct Terms {
  __m256i red, green, blue;  // per pixel of the row, 16-bit
};

// Eight 32-bit terms -> sixteen 16-bit lanes, each term for the two pixels sharing it.
KLY_AVX2 inline __m256i Pairs(__m256i terms) {
  const __m256i packed = _mm256_packs_epi32(terms, terms);  // t0..t3 t0..t3 | t4..t7 t4..t7
  return _mm256_unpacklo_epi16(packed, packed);             // t0 t0 .. t3 t3 | t4 t4 .. t7 t7
}

// Each table entry packs two signed 16-bit products. The left shift moves the low one's sign bit
// to the top so the right shift can extend it: 0xFFEC005A yields 90 here and -20 from High16.
KLY_AVX2 inline __m256i Low16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
KLY_AVX2 inline __m256i High16(__m256i v) { return _mm256_srai_epi32(v, 16); }

// The products for one chroma row, each repeated for the two pixels that share it: two
// gathers from the paired product tables.
KLY_AVX2 inline Terms ChromaTerms(const ChromaProductPairs& pairs, const std::int32_t* cb,
                                  const std::int32_t* cr) {
  const __m256i cbi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb));
  const __m256i cri = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr));
  // The samples index the tables directly and a gather checks no bounds, so the blocks must
  // already hold the clamped output of the inverse DCT.
  const __m256i crp = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs.cr.data()), cri, 4);
  const __m256i cbp = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs.cb.data()), cbi, 4);
  const __m256i green =
      _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(High16(crp), High16(cbp)));
  return {Pairs(Low16(crp)), Pairs(green), Pairs(Low16(cbp))};
}

template <bool kFourByte, bool kBgr>
KLY_AVX2 inline void PixelRow(std::uint8_t* out, __m256i luma, const Terms& t) {
  const __m128i r = Clamp(_mm256_add_epi16(luma, t.red));
  const __m128i g = Clamp(_mm256_add_epi16(luma, t.green));
  const __m128i b = Clamp(_mm256_add_epi16(luma, t.blue));
  if constexpr (kFourByte) {
    // Swapping the first and last planes is all that BGR order needs; green stays in the middle.
    kBgr ? Write4(out, b, g, r) : Write4(out, r, g, b);
  } else {
    kBgr ? Write3(out, b, g, r) : Write3(out, r, g, b);
  }
}

template <bool k422, bool kFourByte, bool kBgr>
KLY_AVX2 void Store(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x, int y) {
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  constexpr int kBytes = kFourByte ? 4 : 3;
  constexpr int kChromaRows = 8;
  const std::int32_t* cbBlock = b[kLumaBlocks];
  const std::int32_t* crBlock = b[kLumaBlocks + 1];
  for (int cy = 0; cy < kChromaRows; ++cy) {
    const Terms terms = ChromaTerms(t.chromaProductPairs, cbBlock + 8 * cy, crBlock + 8 * cy);
    constexpr int kRowsPerChroma = k422 ? 1 : 2;
    for (int k = 0; k < kRowsPerChroma; ++k) {
      const int j = cy * kRowsPerChroma + k;
      // Luma blocks lie two per block row, the right one kBlockSize values after the left. In
      // 4:2:0, cy = 5 and k = 1 give j = 11: row 3 of blocks 2 and 3.
      const std::int32_t* left = b[(j / 8) * 2] + (j % 8) * 8;
      PixelRow<kFourByte, kBgr>(f.pixelRows[y + j] + std::ptrdiff_t{x} * kBytes,
                                LumaRow(left, left + kBlockSize), terms);
    }
  }
}

template <bool k422>
void StoreFor(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x, int y) {
  // The flags are tested once per MCU, which keeps format branches out of the row loop.
  if (f.fourByte != 0) {
    f.bgrOrder != 0 ? Store<k422, true, true>(f, t, b, x, y)
                    : Store<k422, true, false>(f, t, b, x, y);
  } else {
    f.bgrOrder != 0 ? Store<k422, false, true>(f, t, b, x, y)
                    : Store<k422, false, false>(f, t, b, x, y);
  }
}

}  // namespace

void StorePixelMcuAvx2(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                       int y, bool k422) noexcept {
  k422 ? StoreFor<true>(f, t, b, x, y) : StoreFor<false>(f, t, b, x, y);
}

}  // namespace kly::decoder

#endif
