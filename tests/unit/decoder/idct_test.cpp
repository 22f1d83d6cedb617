/*
 * Checks the inverse DCT against exact sample values, a closed formula for DC-only blocks and its
 * own dequantising variant, then feeds it extreme input. The transform replaces 64 coefficients in
 * natural order with samples from 0 to 255, centred on 128. It depends on the shared decoder
 * tables, which the fixture builds first.
 */
#include "decoder/idct.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

using Block = std::array<std::int32_t, 64>;

class IdctTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }
  // Takes the block by value because InverseDct overwrites its argument; the caller keeps its
  // coefficients.
  static Block Transform(Block b) {
    InverseDct(b);
    return b;
  }
};

TEST_F(IdctTest, DcOnlyBlocksAreFlat) {
  const std::pair<int, int> cases[] = {{0, 128},   {7, 129},    {8, 129},    {-7, 127},
                                       {-8, 127},  {1016, 255}, {1024, 255}, {-1024, 0},
                                       {-1032, 0}, {9, 129},    {100, 141},  {-100, 116}};
  for (auto [dc, expected] : cases) {
    Block b{};
    b[0] = dc;
    const Block out = Transform(b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected) << "DC " << dc << " sample " << i;
  }
}

TEST_F(IdctTest, DcScaleFormula) {
  // The range runs past both clamping points, so 0 and 255 are reached as well.
  for (int x = -1100; x <= 1100; ++x) {
    Block b{};
    b[0] = x;
    // floor division, as the arithmetic shifts give it
    const auto floordiv = [](int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
    // The two roundings together aren't the nearest integer to x / 8: x = 3 gives 4 / 2 = 2, then
    // 4 / 4 = 1, so 129, where 3 / 8 would round to 128.
    const int expected = std::clamp(floordiv(floordiv(x + 1, 2) + 2, 4) + 128, 0, 255);
    ASSERT_EQ(Transform(b)[0], expected) << x;
  }
}

TEST_F(IdctTest, FirstHorizontalAndVerticalFrequencies) {
  const std::array<int, 8> horizontal = {145, 143, 138, 132, 125, 118, 113, 111};
  // Differs from the horizontal row only at index 3, where the exact value is about 131.45. The
  // two passes round differently, so rows and columns can't be swapped.
  const std::array<int, 8> vertical = {145, 143, 138, 131, 125, 118, 113, 111};
  Block h{};
  h[1] = 100;
  const Block outH = Transform(h);
  Block v{};
  v[8] = 100;
  const Block outV = Transform(v);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(outH[8 * r + c], horizontal[c]) << r << "," << c;
      EXPECT_EQ(outV[8 * r + c], vertical[r]) << r << "," << c;
    }
  }
}

TEST_F(IdctTest, DequantEqualsTransformOfProducts) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coef(-60, 60);
  for (int round = 0; round < 200; ++round) {
    const auto& table = BuiltInQuantPairs[round % 4].chroma;
    Block raw{}, products{};
    for (int i = 0; i < 64; ++i) {
      raw[i] = (rng() % 3 == 0) ? coef(rng) : 0;
      products[i] = raw[i] * table[i];
    }
    InverseDctDequant(raw, table);
    ASSERT_EQ(raw, Transform(products)) << round;
  }
}

// Far beyond anything a quantisation table produces: the transform must stay defined
// (UBSan checks that in the sanitised build) and clamp every sample.
TEST_F(IdctTest, ExtremeCoefficientsStayInRange) {
  std::mt19937 rng(9);
  const std::int32_t extremes[] = {INT32_MIN,     INT32_MAX, INT32_MIN / 3,
                                   INT32_MAX / 7, 1 << 24,   -(1 << 24)};
  for (int round = 0; round < 500; ++round) {
    Block b{};
    for (int i = 0; i < 64; ++i) {
      b[i] = (rng() & 1) ? extremes[rng() % 6] : static_cast<std::int32_t>(rng());
    }
    const Block out = Transform(b);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(out[i] >= 0 && out[i] <= 255) << out[i];
    // Works on a copy of the original coefficients, since dequantising multiplies these extremes
    // even further.
    Block d = b;
    InverseDctDequant(d, BuiltInQuantPairs[0].luma);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(d[i] >= 0 && d[i] <= 255) << d[i];
  }
  // A DC large enough that the plain column formula leaves -300..499 is clamped, not
  // looked up out of range.
  Block big{};
  // The DC formula gives 4000, then 4002 / 4 = 1000, far above 499; -8000 gives -1000 on the other
  // side.
  big[0] = 8000;
  EXPECT_EQ(Transform(big)[0], 255);
  big[0] = -8000;
  EXPECT_EQ(Transform(big)[63], 0);
}

}  // namespace
}  // namespace kly::decoder
