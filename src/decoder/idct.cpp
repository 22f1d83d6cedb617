/*
 * Turns 64 coefficients into samples in place, one pass over the rows and then one over the
 * columns. The public functions hand the block to AVX2 or SSE2 code when that path is selected,
 * and otherwise fall through to the scalar passes here. Both passes share the even half of the
 * transform but shift the odd half at different points. The SIMD code repeats these formulas and
 * constants, so a change here must be made there too.
 */
#include "decoder/idct.h"

#include "decoder/decoder_tables.h"
#include "decoder/fast_paths.h"
#include "decoder/idct_avx2.h"
#include "decoder/idct_sse2.h"

namespace kly::decoder {
namespace {

// 32-bit wrapping arithmetic: the products of a corrupt frame may leave the int range,
// and unsigned operations keep that defined. Shifts go through the signed value so they
// stay arithmetic (C++20 defines both conversions and the shift).
using Word = std::uint32_t;

// Shifting the signed value rounds towards minus infinity: all bits set, shifted by 6, stays -1,
// where an unsigned shift would give 67108863.
constexpr std::int32_t Sar(Word v, int n) { return static_cast<std::int32_t>(v) >> n; }

constexpr Word kC181 = 181;  // 128 * sqrt(2)
constexpr Word kC669 = 669;  // 512 * sqrt(2) * cos(pi/8)
constexpr Word kC277 = 277;  // 512 * sqrt(2) * sin(pi/8)
constexpr Word kC213 = 213;  // 256 * cos(3pi/16)
constexpr Word kC142 = 142;  // 256 * sin(3pi/16)
constexpr Word kC251 = 251;  // 256 * cos(pi/16)
constexpr Word kC50 = 50;    // 256 * sin(pi/16)
// Sums and differences of the rotation pairs let RowPass do each rotation with three
// multiplications instead of four.
constexpr Word kC71 = kC213 - kC142;
constexpr Word kC355 = kC213 + kC142;
constexpr Word kC201 = kC251 - kC50;
constexpr Word kC301 = kC251 + kC50;

// Odd terms carry a factor of 128 * 256 = 2^15; dropping 6 bits brings them to the 2^9 scale of
// the even terms, so the two can be added.
constexpr int kOddShift = 6;
constexpr int kRowShift = 10;
constexpr int kColumnShift = 11;
constexpr Word kRowRound = Word{1} << (kRowShift - 1);
constexpr Word kColumnRound = Word{1} << (kColumnShift - 1);
constexpr std::int32_t kLevelShift = 128;

struct Even {
  Word e0, e1, e2, e3;
};

// Each result serves a mirrored pair of outputs, e0 for 0 and 7 through e3 for 3 and 4: the odd
// part is added for one and subtracted for the other.
Even EvenPart(Word p0, Word p2, Word p4, Word p6) {
  const Word t = 512 * (p0 + p4);
  const Word s = 512 * (p0 - p4);
  const Word r2 = kC669 * p2 + kC277 * p6;
  const Word c = kC277 * p2 - kC669 * p6;
  return {t + r2, s + c, s - c, t - r2};
}

// One row; with a table, the coefficients are dequantised as they are loaded.
template <bool kDequant>
void RowPass(std::int32_t* x, const std::int16_t* q) {
  const auto load = [&](int i) {
    const Word v = static_cast<Word>(x[i]);
    if constexpr (kDequant) return v * static_cast<Word>(std::int32_t{q[i]});
    return v;
  };
  const Word p0 = load(0), p1 = load(1), p2 = load(2), p3 = load(3), p4 = load(4), p5 = load(5),
             p6 = load(6), p7 = load(7);
  if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
    // Only the DC term: every output of the full pass equals this one.
    const std::int32_t q = Sar(512 * p0 + kRowRound, kRowShift);
    // A p0 of 80 gives (40960 + 512) >> 10 = 40 in all eight places.
    for (int i = 0; i < 8; ++i) x[i] = q;
    return;
  }
  const Word a = 128 * (p1 + p7), g = 128 * (p1 - p7), f = kC181 * p3, e = kC181 * p5;
  const Word h = kC213 * (a + g + e + f);
  // Expanded, this is 213 * (a + f) + 142 * (g + e), and o3 is 213 * (g + e) - 142 * (a + f). The
  // shift follows the multiplications, so the full products decide the rounding.
  const Word o0 = static_cast<Word>(Sar(h - kC71 * (g + e), kOddShift));
  const Word o3 = static_cast<Word>(Sar(h - kC355 * (a + f), kOddShift));
  const Word u = kC251 * (a + g - f - e);
  const Word o1 = static_cast<Word>(Sar(u - kC201 * (a - f), kOddShift));
  const Word o2 = static_cast<Word>(Sar(u - kC301 * (g - e), kOddShift));
  const Even ev = EvenPart(p0, p2, p4, p6);
  x[0] = Sar(ev.e0 + o0 + kRowRound, kRowShift);
  x[7] = Sar(ev.e0 - o0 + kRowRound, kRowShift);
  x[1] = Sar(ev.e1 + o1 + kRowRound, kRowShift);
  x[6] = Sar(ev.e1 - o1 + kRowRound, kRowShift);
  x[2] = Sar(ev.e2 + o2 + kRowRound, kRowShift);
  x[5] = Sar(ev.e2 - o2 + kRowRound, kRowShift);
  x[3] = Sar(ev.e3 + o3 + kRowRound, kRowShift);
  x[4] = Sar(ev.e3 - o3 + kRowRound, kRowShift);
}

// After the shift the value lies within +-2^20, so the level shift cannot overflow.
std::int32_t ColumnOut(const DecoderTables& t, Word v) {
  return ClampSample(t, Sar(v + kColumnRound, kColumnShift) + kLevelShift);
}

void ColumnPass(const DecoderTables& t, std::int32_t* x) {
  const Word p0 = static_cast<Word>(x[0]), p1 = static_cast<Word>(x[8]),
             p2 = static_cast<Word>(x[16]), p3 = static_cast<Word>(x[24]),
             p4 = static_cast<Word>(x[32]), p5 = static_cast<Word>(x[40]),
             p6 = static_cast<Word>(x[48]), p7 = static_cast<Word>(x[56]);
  if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
    // A column holding just 40 in its first row gives (20480 + 1024) >> 11 = 10, and 138 after the
    // level shift.
    const std::int32_t q = ColumnOut(t, 512 * p0);
    for (int i = 0; i < 8; ++i) x[8 * i] = q;
    return;
  }
  // Here the 6 bits are dropped before the rotation, not after it as in RowPass. Rewriting one
  // pass in the other's form would change low bits and so some samples.
  const Word l = static_cast<Word>(Sar(128 * (p1 - p7) + kC181 * p5, kOddShift));
  const Word m = static_cast<Word>(Sar(128 * (p1 + p7) + kC181 * p3, kOddShift));
  const Word l2 = static_cast<Word>(Sar(128 * (p1 - p7) - kC181 * p5, kOddShift));
  const Word m2 = static_cast<Word>(Sar(128 * (p1 + p7) - kC181 * p3, kOddShift));
  const Word o0 = kC142 * l + kC213 * m;
  const Word o3 = kC213 * l - kC142 * m;
  const Word o1 = kC251 * l2 + kC50 * m2;
  const Word o2 = kC251 * m2 - kC50 * l2;
  const Even ev = EvenPart(p0, p2, p4, p6);
  x[0] = ColumnOut(t, ev.e0 + o0);
  x[56] = ColumnOut(t, ev.e0 - o0);
  x[8] = ColumnOut(t, ev.e1 + o1);
  x[48] = ColumnOut(t, ev.e1 - o1);
  x[16] = ColumnOut(t, ev.e2 + o2);
  x[40] = ColumnOut(t, ev.e2 - o2);
  x[24] = ColumnOut(t, ev.e3 + o3);
  x[32] = ColumnOut(t, ev.e3 - o3);
}

}  // namespace

void InverseDct(CoefficientBlock block) noexcept {
#if KLY_DECODER_HAS_AVX2
  // The null table tells the SIMD code to skip the multiplication.
  if (SelectedFastPath() == FastPath::kAvx2) return InverseDctAvx2(block.data(), nullptr);
#endif
#if KLY_DECODER_HAS_SSE2
  if (SelectedFastPath() == FastPath::kSse2) return InverseDctSse2(block.data(), nullptr);
#endif
  InverseDctScalar(block);
}

void InverseDctDequant(CoefficientBlock block,
                       std::span<const std::int16_t, kBlockSize> table) noexcept {
#if KLY_DECODER_HAS_AVX2
  if (SelectedFastPath() == FastPath::kAvx2) return InverseDctAvx2(block.data(), table.data());
#endif
#if KLY_DECODER_HAS_SSE2
  if (SelectedFastPath() == FastPath::kSse2) return InverseDctSse2(block.data(), table.data());
#endif
  InverseDctDequantScalar(block, table);
}

void InverseDctScalar(CoefficientBlock block) noexcept {
  const DecoderTables& t = Tables();
  std::int32_t* x = block.data();
  // Rows must come first: the passes round differently, and the column pass ends with the level
  // shift and clamp.
  for (int r = 0; r < 8; ++r) RowPass<false>(x + 8 * r, nullptr);
  for (int c = 0; c < 8; ++c) ColumnPass(t, x + c);
}

void InverseDctDequantScalar(CoefficientBlock block,
                             std::span<const std::int16_t, kBlockSize> table) noexcept {
  const DecoderTables& t = Tables();
  std::int32_t* x = block.data();
  // Table and block advance together, eight entries a row, so both must be in the same order.
  for (int r = 0; r < 8; ++r) RowPass<true>(x + 8 * r, table.data() + 8 * r);
  for (int c = 0; c < 8; ++c) ColumnPass(t, x + c);
}

}  // namespace kly::decoder
