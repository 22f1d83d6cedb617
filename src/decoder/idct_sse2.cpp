#include "decoder/idct_sse2.h"

#if KLY_DECODER_HAS_SSE2

#include <emmintrin.h>

#include "decoder/sse2_target.h"

namespace kly::decoder {
namespace {

using V = __m128i;

KLY_SSE2 inline V Add(V a, V b) { return _mm_add_epi32(a, b); }
KLY_SSE2 inline V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
KLY_SSE2 inline V Shl(V a, int n) { return _mm_slli_epi32(a, n); }
KLY_SSE2 inline V Sar6(V a) { return _mm_srai_epi32(a, 6); }

// a * k modulo 2^32 for a constant 0 < k < 2^16, from 16-bit products (SSE2 has no
// 32-bit low multiply): the low half's full product plus the high half's low product.
KLY_SSE2 inline V Mul(V a, int k) {
  const V kk = _mm_set1_epi16(static_cast<short>(k));
  const V low = _mm_mullo_epi16(a, kk);
  const V carry = _mm_slli_epi32(_mm_mulhi_epu16(a, kk), 16);
  return _mm_add_epi32(low, carry);
}

// a * ka + b * kb and a * ka - b * kb the same way, with one carry step for the two
// products: the bits a sum of high halves carries past 16 are shifted out anyway.
KLY_SSE2 inline V MulAdd(V a, int ka, V b, int kb) {
  const V kka = _mm_set1_epi16(static_cast<short>(ka)),
          kkb = _mm_set1_epi16(static_cast<short>(kb));
  const V low = _mm_add_epi32(_mm_mullo_epi16(a, kka), _mm_mullo_epi16(b, kkb));
  const V high = _mm_add_epi32(_mm_mulhi_epu16(a, kka), _mm_mulhi_epu16(b, kkb));
  return _mm_add_epi32(low, _mm_slli_epi32(high, 16));
}
KLY_SSE2 inline V MulSub(V a, int ka, V b, int kb) {
  const V kka = _mm_set1_epi16(static_cast<short>(ka)),
          kkb = _mm_set1_epi16(static_cast<short>(kb));
  const V low = _mm_sub_epi32(_mm_mullo_epi16(a, kka), _mm_mullo_epi16(b, kkb));
  const V high = _mm_sub_epi32(_mm_mulhi_epu16(a, kka), _mm_mulhi_epu16(b, kkb));
  return _mm_add_epi32(low, _mm_slli_epi32(high, 16));
}

// a * b modulo 2^32 for any lanes: the low 32 bits of the unsigned products of the even
// and the odd lanes, which are those of the signed products too.
KLY_SSE2 inline V MulLanes(V a, V b) {
  const V even = _mm_mul_epu32(a, b);
  const V odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

KLY_SSE2 inline void Transpose4(V& a, V& b, V& c, V& d) {
  const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const V t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// m[r][h]: columns 4h..4h+3 of row r. The four 4x4 quarters are transposed and the two
// off the diagonal swapped; quarters known to be zero stay as they are.
template <bool kZeroUpperRight = false, bool kZeroLowerLeft = false, bool kZeroLowerRight = false>
KLY_SSE2 inline void Transpose(V (&m)[8][2]) {
  Transpose4(m[0][0], m[1][0], m[2][0], m[3][0]);
  if constexpr (!kZeroUpperRight) Transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
  if constexpr (!kZeroLowerLeft) Transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
  if constexpr (!kZeroLowerRight) Transpose4(m[4][1], m[5][1], m[6][1], m[7][1]);
  for (int i = 0; i < 4; ++i) {
    const V upperRight = m[i][1];
    m[i][1] = m[4 + i][0];
    m[4 + i][0] = upperRight;
  }
}

struct Even {
  V e0, e1, e2, e3;
};

// kUpperFour: inputs 4..7 are zero, so their terms drop out. Dropping terms that are
// zero leaves every wrapped sum as it is: the results are those of the full formulas.
template <bool kUpperFour>
KLY_SSE2 inline Even EvenPart(V p0, V p2, V p4, V p6) {
  if constexpr (kUpperFour) {
    const V t = Shl(p0, 9);
    const V r2 = Mul(p2, 669), c = Mul(p2, 277);
    return {Add(t, r2), Add(t, c), Sub(t, c), Sub(t, r2)};
  } else {
    const V t = Shl(Add(p0, p4), 9);
    const V s = Shl(Sub(p0, p4), 9);
    const V r2 = MulAdd(p2, 669, p6, 277);
    const V c = MulSub(p2, 277, p6, 669);
    return {Add(t, r2), Add(s, c), Sub(s, c), Sub(t, r2)};
  }
}

// p[k][h] holds input k of four independent rows, one per lane.
template <bool kUpperFour>
KLY_SSE2 inline void RowPass(V (&p)[8][2], int h) {
  V a, g, e;
  if constexpr (kUpperFour) {
    a = g = Shl(p[1][h], 7);
    e = _mm_setzero_si128();
  } else {
    a = Shl(Add(p[1][h], p[7][h]), 7);
    g = Shl(Sub(p[1][h], p[7][h]), 7);
    e = Mul(p[5][h], 181);
  }
  const V f = Mul(p[3][h], 181);
  const V hh = Mul(Add(Add(a, g), Add(e, f)), 213);
  const V o0 = Sar6(Sub(hh, Mul(Add(g, e), 71)));
  const V o3 = Sar6(Sub(hh, Mul(Add(a, f), 355)));
  const V u = Mul(Sub(Add(a, g), Add(f, e)), 251);
  const V o1 = Sar6(Sub(u, Mul(Sub(a, f), 201)));
  const V o2 = Sar6(Sub(u, Mul(Sub(g, e), 301)));
  const Even ev = EvenPart<kUpperFour>(p[0][h], p[2][h], p[4][h], p[6][h]);
  const V round = _mm_set1_epi32(512);
  p[0][h] = _mm_srai_epi32(Add(Add(ev.e0, o0), round), 10);
  p[7][h] = _mm_srai_epi32(Add(Sub(ev.e0, o0), round), 10);
  p[1][h] = _mm_srai_epi32(Add(Add(ev.e1, o1), round), 10);
  p[6][h] = _mm_srai_epi32(Add(Sub(ev.e1, o1), round), 10);
  p[2][h] = _mm_srai_epi32(Add(Add(ev.e2, o2), round), 10);
  p[5][h] = _mm_srai_epi32(Add(Sub(ev.e2, o2), round), 10);
  p[3][h] = _mm_srai_epi32(Add(Add(ev.e3, o3), round), 10);
  p[4][h] = _mm_srai_epi32(Add(Sub(ev.e3, o3), round), 10);
}

// The level shift, then the clamp to 0..255. After the shift a value lies within
// +-2^20, so the saturating pack to 16 bits keeps every value's clamp.
KLY_SSE2 inline V Descale(V v) {
  return Add(_mm_srai_epi32(Add(v, _mm_set1_epi32(1024)), 11), _mm_set1_epi32(128));
}
KLY_SSE2 inline void Clamp(V& low, V& high) {
  V s = _mm_packs_epi32(low, high);
  s = _mm_min_epi16(_mm_max_epi16(s, _mm_setzero_si128()), _mm_set1_epi16(255));
  low = _mm_unpacklo_epi16(s, _mm_setzero_si128());
  high = _mm_unpackhi_epi16(s, _mm_setzero_si128());
}

// p[r][h] holds row r of four columns, one per lane; the outputs are descaled only.
template <bool kUpperFour>
KLY_SSE2 inline void ColumnPass(V (&p)[8][2], int h) {
  V d, s, f5;
  if constexpr (kUpperFour) {
    d = s = Shl(p[1][h], 7);
    f5 = _mm_setzero_si128();
  } else {
    d = Shl(Sub(p[1][h], p[7][h]), 7);
    s = Shl(Add(p[1][h], p[7][h]), 7);
    f5 = Mul(p[5][h], 181);
  }
  const V f3 = Mul(p[3][h], 181);
  const V l = Sar6(Add(d, f5)), m = Sar6(Add(s, f3));
  const V l2 = Sar6(Sub(d, f5)), m2 = Sar6(Sub(s, f3));
  const V o0 = MulAdd(l, 142, m, 213);
  const V o3 = MulSub(l, 213, m, 142);
  const V o1 = MulAdd(l2, 251, m2, 50);
  const V o2 = MulSub(m2, 251, l2, 50);
  const Even ev = EvenPart<kUpperFour>(p[0][h], p[2][h], p[4][h], p[6][h]);
  p[0][h] = Descale(Add(ev.e0, o0));
  p[7][h] = Descale(Sub(ev.e0, o0));
  p[1][h] = Descale(Add(ev.e1, o1));
  p[6][h] = Descale(Sub(ev.e1, o1));
  p[2][h] = Descale(Add(ev.e2, o2));
  p[5][h] = Descale(Sub(ev.e2, o2));
  p[3][h] = Descale(Add(ev.e3, o3));
  p[4][h] = Descale(Sub(ev.e3, o3));
}

KLY_SSE2 inline bool AllZero(V v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
}

// Most blocks of a camera picture hold only low frequencies. With coefficient rows 4..7
// zero (kLowRows) their row pass gives zeros and is left out, and the column pass has
// inputs 0..3 only; with coefficient columns 4..7 zero (kLowColumns) the row pass has.
template <bool kLowRows, bool kLowColumns>
KLY_SSE2 inline void Transform(V (&r)[8][2]) {
  // r[k]: coefficient k of every row
  Transpose<kLowColumns, kLowRows, kLowRows || kLowColumns>(r);
  RowPass<kLowColumns>(r, 0);
  if constexpr (!kLowRows) RowPass<kLowColumns>(r, 1);
  // r[k]: row k of every column
  Transpose<kLowRows, false, kLowRows>(r);
  ColumnPass<kLowRows>(r, 0);
  ColumnPass<kLowRows>(r, 1);
}

KLY_SSE2 inline V Load(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
KLY_SSE2 inline void Store(std::int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

}  // namespace

KLY_SSE2_ENTRY void InverseDctSse2(std::int32_t* block, const std::int16_t* table) noexcept {
  V r[8][2];
  V ac = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    r[i][0] = Load(block + 8 * i);
    r[i][1] = Load(block + 8 * i + 4);
    if (table != nullptr) {
      // The table's 16-bit entries, sign-extended.
      const V q = _mm_loadu_si128(reinterpret_cast<const V*>(table + 8 * i));
      r[i][0] = MulLanes(r[i][0], _mm_srai_epi32(_mm_unpacklo_epi16(q, q), 16));
      r[i][1] = MulLanes(r[i][1], _mm_srai_epi32(_mm_unpackhi_epi16(q, q), 16));
    }
    ac = _mm_or_si128(ac, i == 0 ? _mm_srli_si128(r[0][0], 4) : r[i][0]);
    ac = _mm_or_si128(ac, r[i][1]);
  }
  if (AllZero(ac)) {
    // Only the DC term: both passes give one value for the whole block.
    const V dc = _mm_shuffle_epi32(r[0][0], 0);
    const V row = _mm_srai_epi32(Add(Shl(dc, 9), _mm_set1_epi32(512)), 10);
    V out = Descale(Shl(row, 9)), same = out;
    Clamp(out, same);
    for (int i = 0; i < 16; ++i) Store(block + 4 * i, out);
    return;
  }
  V lowRows = _mm_setzero_si128(), lowColumns = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    if (i >= 4) lowRows = _mm_or_si128(lowRows, _mm_or_si128(r[i][0], r[i][1]));
    lowColumns = _mm_or_si128(lowColumns, r[i][1]);
  }
  const bool rowsZero = AllZero(lowRows), columnsZero = AllZero(lowColumns);
  if (rowsZero) {
    columnsZero ? Transform<true, true>(r) : Transform<true, false>(r);
  } else {
    columnsZero ? Transform<false, true>(r) : Transform<false, false>(r);
  }
  for (int i = 0; i < 8; ++i) {
    Clamp(r[i][0], r[i][1]);
    Store(block + 8 * i, r[i][0]);
    Store(block + 8 * i + 4, r[i][1]);
  }
}

KLY_SSE2_ENTRY void ClearBlocksSse2(std::int32_t* blocks, int count) noexcept {
  const V zero = _mm_setzero_si128();
  for (int i = 0; i < count * 16; ++i) Store(blocks + 4 * i, zero);
}

}  // namespace kly::decoder

#endif
