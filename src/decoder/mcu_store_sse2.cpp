/*
 * Turns one MCU of luma and chroma blocks into packed rows sixteen pixels wide. The frame's layout
 * flags pick a template instance once per MCU, so the row loop carries no layout branches. For
 * each chroma row the products are looked up as two Terms, one for the left eight pixels and one
 * for the right. Each luma row that shares them adds its samples, saturates the sums to bytes and
 * interleaves the three colour planes into the output. Loads and stores are unaligned, and whole
 * rows are written without clipping.
 */
#include "decoder/mcu_store_sse2.h"

#if KLY_DECODER_HAS_SSE2

#include <emmintrin.h>

#include "decoder/sse2_target.h"

namespace kly::decoder {
namespace {

using V = __m128i;

KLY_SSE2 inline V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
KLY_SSE2 inline void Store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

// Four pixels of three bytes, one in the low bytes of each 32-bit lane, moved together
// into the low 12 bytes.
KLY_SSE2 inline V Squeeze(V v) {
  // The first pixel of each 64-bit half stays in bytes 0..2. The second sits in bytes 4..6, so the
  // 8-bit shift brings it to 3..5, where the other mask picks it up.
  const V first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const V second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                 static_cast<int>(0xFF000000));
  // Each 64-bit half: its two pixels in bytes 0..5.
  const V halves =
      _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
  // The upper half is shifted down first to drop the lower one, then up to bytes 6..11. Bytes
  // 12..15 end up zero, which lets Write3 OR the next pixels into them.
  return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

// Sixteen pixels of three bytes from the planes of their first, second and third bytes.
KLY_SSE2 inline void Write3(std::uint8_t* out, V p0, V p1, V p2) {
  const V zero = _mm_setzero_si128();
  const V lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
  const V lo2 = _mm_unpacklo_epi8(p2, zero), hi2 = _mm_unpackhi_epi8(p2, zero);
  const V a = Squeeze(_mm_unpacklo_epi16(lo01, lo2));  // pixels 0..3
  const V b = Squeeze(_mm_unpackhi_epi16(lo01, lo2));  // 4..7
  const V c = Squeeze(_mm_unpacklo_epi16(hi01, hi2));  // 8..11
  const V d = Squeeze(_mm_unpackhi_epi16(hi01, hi2));  // 12..15
  // Four 12-byte groups fill exactly 48 bytes: the stores take 12 + 4, 8 + 8 and 4 + 12 bytes, so
  // nothing past the sixteenth pixel is touched.
  Store(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
  Store(out + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
  Store(out + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

// A 0 pad byte, then the three colour bytes.
KLY_SSE2 inline void Write4(std::uint8_t* out, V p0, V p1, V p2) {
  const V zero = _mm_setzero_si128();
  const V a = _mm_unpacklo_epi8(zero, p0), b = _mm_unpackhi_epi8(zero, p0);
  const V c = _mm_unpacklo_epi8(p1, p2), d = _mm_unpackhi_epi8(p1, p2);
  // Interleaving the pairs (0, p0) and (p1, p2) as 16-bit units yields 0, p0, p1, p2 per pixel.
  // The pad byte is overwritten, not kept.
  Store(out, _mm_unpacklo_epi16(a, c));
  Store(out + 16, _mm_unpackhi_epi16(a, c));
  Store(out + 32, _mm_unpacklo_epi16(b, d));
  Store(out + 48, _mm_unpackhi_epi16(b, d));
}

// The terms of eight pixels, 16-bit.
struct Terms {
  V red, green, blue;
};

// Each pair's low / high 16 bits, repeated for the two pixels that share the sample.
KLY_SSE2 inline V LowTwice(V pairs) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, _MM_SHUFFLE(2, 2, 0, 0)),
                             _MM_SHUFFLE(2, 2, 0, 0));
}
KLY_SSE2 inline V HighTwice(V pairs) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, _MM_SHUFFLE(3, 3, 1, 1)),
                             _MM_SHUFFLE(3, 3, 1, 1));
}

// Four chroma samples of a row: their products, for the eight pixels that use them.
KLY_SSE2 inline Terms ChromaTerms(const ChromaProductPairs& pairs, const std::int32_t* cb,
                                  const std::int32_t* cr) {
  // Each table entry packs two 16-bit products: the low half is the red or blue term, the high
  // half a share of green. Samples index the tables as they are, so they must already lie within
  // them.
  const V crp = _mm_set_epi32(static_cast<int>(pairs.cr[cr[3]]), static_cast<int>(pairs.cr[cr[2]]),
                              static_cast<int>(pairs.cr[cr[1]]), static_cast<int>(pairs.cr[cr[0]]));
  const V cbp = _mm_set_epi32(static_cast<int>(pairs.cb[cb[3]]), static_cast<int>(pairs.cb[cb[2]]),
                              static_cast<int>(pairs.cb[cb[1]]), static_cast<int>(pairs.cb[cb[0]]));
  // The green shares are summed and then negated: shares of 20 and 14 give a term of -34.
  const V green = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(HighTwice(crp), HighTwice(cbp)));
  return {LowTwice(crp), green, LowTwice(cbp)};
}

// Eight luma samples as 16-bit lanes.
KLY_SSE2 inline V Luma(const std::int32_t* row) {
  return _mm_packs_epi32(Load(row), Load(row + 4));
}

template <bool kFourByte, bool kBgr>
KLY_SSE2 inline void PixelRow(std::uint8_t* out, V lumaLeft, V lumaRight, const Terms& left,
                              const Terms& right) {
  // The unsigned pack is the clamp: luma 200 plus a term of 90 is 290 and becomes 255, while 20
  // plus -50 becomes 0. The 16-bit add wraps, so the sums must fit a signed 16-bit lane.
  const V r =
      _mm_packus_epi16(_mm_add_epi16(lumaLeft, left.red), _mm_add_epi16(lumaRight, right.red));
  const V g =
      _mm_packus_epi16(_mm_add_epi16(lumaLeft, left.green), _mm_add_epi16(lumaRight, right.green));
  const V b =
      _mm_packus_epi16(_mm_add_epi16(lumaLeft, left.blue), _mm_add_epi16(lumaRight, right.blue));
  if constexpr (kFourByte) {
    kBgr ? Write4(out, b, g, r) : Write4(out, r, g, b);
  } else {
    kBgr ? Write3(out, b, g, r) : Write3(out, r, g, b);
  }
}

template <bool k422, bool kFourByte, bool kBgr>
KLY_SSE2 void Store(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x, int y) {
  // With 4:2:2, chroma follows two luma blocks, at b[2] and b[3]; otherwise it follows four, at
  // b[4] and b[5].
  constexpr int kLumaBlocks = k422 ? 2 : 4;
  constexpr int kBytes = kFourByte ? 4 : 3;
  constexpr int kChromaRows = 8;
  constexpr int kRowsPerChroma = k422 ? 1 : 2;
  const std::int32_t* cbBlock = b[kLumaBlocks];
  const std::int32_t* crBlock = b[kLumaBlocks + 1];
  for (int cy = 0; cy < kChromaRows; ++cy) {
    const std::int32_t* cb = cbBlock + 8 * cy;
    const std::int32_t* cr = crBlock + 8 * cy;
    const Terms left = ChromaTerms(t.chromaProductPairs, cb, cr);
    const Terms right = ChromaTerms(t.chromaProductPairs, cb + 4, cr + 4);
    for (int k = 0; k < kRowsPerChroma; ++k) {
      const int j = cy * kRowsPerChroma + k;
      // With four luma blocks, row 11 is row 3 of blocks 2 and 3: b[2] + 24 here, and its right
      // half kBlockSize values further on, which relies on the blocks lying back to back.
      const std::int32_t* luma = b[(j / 8) * 2] + (j % 8) * 8;
      PixelRow<kFourByte, kBgr>(f.pixelRows[y + j] + std::ptrdiff_t{x} * kBytes, Luma(luma),
                                Luma(luma + kBlockSize), left, right);
    }
  }
}

template <bool k422>
KLY_SSE2 void StoreFor(const FrameState& f, const DecoderTables& t, const McuBlocks& b, int x,
                       int y) {
  if (f.fourByte != 0) {
    f.bgrOrder != 0 ? Store<k422, true, true>(f, t, b, x, y)
                    : Store<k422, true, false>(f, t, b, x, y);
  } else {
    f.bgrOrder != 0 ? Store<k422, false, true>(f, t, b, x, y)
                    : Store<k422, false, false>(f, t, b, x, y);
  }
}

}  // namespace

// Writes eight rows from y for 4:2:2 and sixteen otherwise, so the row pointers and the memory
// behind them must cover the whole MCU.
KLY_SSE2_ENTRY void StorePixelMcuSse2(const FrameState& f, const DecoderTables& t,
                                      const McuBlocks& b, int x, int y, bool k422) noexcept {
  k422 ? StoreFor<true>(f, t, b, x, y) : StoreFor<false>(f, t, b, x, y);
}

}  // namespace kly::decoder

#endif
