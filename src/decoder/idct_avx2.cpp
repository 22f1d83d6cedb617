/*
 * Runs the inverse DCT on a whole block held in eight registers, one row each. The entry point
 * loads and optionally dequantises the rows, takes a shortcut when just the DC term is set, and
 * otherwise transposes, runs the row pass, transposes back and runs the column pass. Because of
 * the transposes, both passes work down the registers, handling eight rows or columns at once. A
 * second function zeroes blocks with the same wide stores.
 */
#include "decoder/idct_avx2.h"

#if KLY_DECODER_HAS_AVX2

#include <immintrin.h>

namespace kly::decoder {
namespace {

// Enables AVX2 for single functions, so the rest of the build can target older processors. The
// caller must therefore have chosen this path for the running processor first.
#define KLY_AVX2 __attribute__((target("avx2")))

using V = __m256i;

KLY_AVX2 inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
KLY_AVX2 inline V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
// Keeps the low 32 bits of the product, which are the same for signed and unsigned factors, so it
// wraps like the scalar Word.
KLY_AVX2 inline V Mul(V a, int k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }
KLY_AVX2 inline V Shl(V a, int n) { return _mm256_slli_epi32(a, n); }
KLY_AVX2 inline V Sar6(V a) { return _mm256_srai_epi32(a, 6); }

KLY_AVX2 inline void Transpose(V (&r)[8]) {
  const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  // The unpacks work inside each 128-bit half, so u0 holds column 0 of rows 0..3 in its low half
  // and column 4 in its high half, and u4 the same for rows 4..7. Selector 0x20 joins the low
  // halves into column 0, 0x31 the high halves into column 4.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

struct Even {
  V e0, e1, e2, e3;
};

KLY_AVX2 inline Even EvenPart(V p0, V p2, V p4, V p6) {
  const V t = Shl(Add(p0, p4), 9);
  const V s = Shl(Sub(p0, p4), 9);
  const V r2 = Add(Mul(p2, 669), Mul(p6, 277));
  const V c = Sub(Mul(p2, 277), Mul(p6, 669));
  return {Add(t, r2), Add(s, c), Sub(s, c), Sub(t, r2)};
}

// p[k] holds input k of eight independent rows, one per lane.
KLY_AVX2 inline void RowPass(V (&p)[8]) {
  const V a = Shl(Add(p[1], p[7]), 7), g = Shl(Sub(p[1], p[7]), 7);
  const V f = Mul(p[3], 181), e = Mul(p[5], 181);
  const V h = Mul(Add(Add(a, g), Add(e, f)), 213);
  // The shift must stay outside the multiplications here, while ColumnPass shifts before them; the
  // low bits depend on it.
  const V o0 = Sar6(Sub(h, Mul(Add(g, e), 71)));
  const V o3 = Sar6(Sub(h, Mul(Add(a, f), 355)));
  const V u = Mul(Sub(Add(a, g), Add(f, e)), 251);
  const V o1 = Sar6(Sub(u, Mul(Sub(a, f), 201)));
  const V o2 = Sar6(Sub(u, Mul(Sub(g, e), 301)));
  const Even ev = EvenPart(p[0], p[2], p[4], p[6]);
  const V round = _mm256_set1_epi32(512);
  p[0] = _mm256_srai_epi32(Add(Add(ev.e0, o0), round), 10);
  p[7] = _mm256_srai_epi32(Add(Sub(ev.e0, o0), round), 10);
  p[1] = _mm256_srai_epi32(Add(Add(ev.e1, o1), round), 10);
  p[6] = _mm256_srai_epi32(Add(Sub(ev.e1, o1), round), 10);
  p[2] = _mm256_srai_epi32(Add(Add(ev.e2, o2), round), 10);
  p[5] = _mm256_srai_epi32(Add(Sub(ev.e2, o2), round), 10);
  p[3] = _mm256_srai_epi32(Add(Add(ev.e3, o3), round), 10);
  p[4] = _mm256_srai_epi32(Add(Sub(ev.e3, o3), round), 10);
}

// Rounds, level-shifts and clamps eight values: -300000 becomes -146 after the shift, -18 after
// adding 128, and is stored as 0.
KLY_AVX2 inline V ColumnOut(V v) {
  const V s = Add(_mm256_srai_epi32(Add(v, _mm256_set1_epi32(1024)), 11), _mm256_set1_epi32(128));
  return _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// p[r] holds row r of eight columns, one per lane.
KLY_AVX2 inline void ColumnPass(V (&p)[8]) {
  const V d = Shl(Sub(p[1], p[7]), 7), s = Shl(Add(p[1], p[7]), 7);
  const V f5 = Mul(p[5], 181), f3 = Mul(p[3], 181);
  const V l = Sar6(Add(d, f5)), m = Sar6(Add(s, f3));
  const V l2 = Sar6(Sub(d, f5)), m2 = Sar6(Sub(s, f3));
  const V o0 = Add(Mul(l, 142), Mul(m, 213));
  const V o3 = Sub(Mul(l, 213), Mul(m, 142));
  const V o1 = Add(Mul(l2, 251), Mul(m2, 50));
  const V o2 = Sub(Mul(m2, 251), Mul(l2, 50));
  const Even ev = EvenPart(p[0], p[2], p[4], p[6]);
  p[0] = ColumnOut(Add(ev.e0, o0));
  p[7] = ColumnOut(Sub(ev.e0, o0));
  p[1] = ColumnOut(Add(ev.e1, o1));
  p[6] = ColumnOut(Sub(ev.e1, o1));
  p[2] = ColumnOut(Add(ev.e2, o2));
  p[5] = ColumnOut(Sub(ev.e2, o2));
  p[3] = ColumnOut(Add(ev.e3, o3));
  p[4] = ColumnOut(Sub(ev.e3, o3));
}

}  // namespace

KLY_AVX2 void InverseDctAvx2(std::int32_t* block, const std::int16_t* table) noexcept {
  V r[8];
  V ac = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(block + 8 * i));
    if (table != nullptr) {
      const V q =
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * i)));
      r[i] = _mm256_mullo_epi32(r[i], q);
    }
    // Collects the bits of every coefficient but the DC term, which the blend replaces with zero
    // in lane 0 of row 0. It runs after dequantising, so the products are what is tested.
    ac = _mm256_or_si256(ac, i == 0 ? _mm256_blend_epi32(r[0], _mm256_setzero_si256(), 1) : r[i]);
  }
  if (_mm256_testz_si256(ac, ac)) {
    // Only the DC term: both passes give one value for the whole block.
    const V dc = _mm256_permutevar8x32_epi32(r[0], _mm256_setzero_si256());
    // A DC of 80 gives 40 here, then 10 after the column shift and 138 with the level shift. Both
    // roundings are kept, since a single combined shift could round differently.
    const V row = _mm256_srai_epi32(Add(Shl(dc, 9), _mm256_set1_epi32(512)), 10);
    const V out = ColumnOut(Shl(row, 9));
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<V*>(block + 8 * i), out);
    return;
  }
  Transpose(r);  // r[k]: coefficient k of every row
  RowPass(r);
  Transpose(r);  // r[k]: row k of every column
  ColumnPass(r);
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<V*>(block + 8 * i), r[i]);
}

KLY_AVX2 void ClearBlocksAvx2(std::int32_t* blocks, int count) noexcept {
  const V zero = _mm256_setzero_si256();
  // Eight stores of eight coefficients clear one block; a count of zero writes nothing.
  for (int i = 0; i < count * 8; ++i)
    _mm256_storeu_si256(reinterpret_cast<V*>(blocks + 8 * i), zero);
}

}  // namespace kly::decoder

#endif
