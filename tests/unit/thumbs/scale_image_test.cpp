#include "thumbs/scale_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kly4qzt/kly4qzt.h"
#include "support/test_platform.h"

namespace kly {
namespace {

std::vector<std::uint8_t> Grey(const std::vector<int>& values) {
  std::vector<std::uint8_t> px;
  for (int v : values) px.insert(px.end(), 3, static_cast<std::uint8_t>(v));
  return px;
}

std::vector<int> FirstChannel(const std::vector<std::uint8_t>& px) {
  std::vector<int> v;
  for (std::size_t i = 0; i < px.size(); i += 3) v.push_back(px[i]);
  return v;
}

std::vector<int> Pairs(int k) {  // a b a b ... with varied pairs
  std::vector<int> v;
  for (int i = 0; i < k; ++i) v.push_back((i * 37) % 256), v.push_back((i * 91 + 5) % 256);
  return v;
}

std::vector<int> PairAverages(int k) {
  const std::vector<int> v = Pairs(k);
  std::vector<int> out;
  for (int i = 0; i < k; ++i) out.push_back((v[2 * i] + v[2 * i + 1]) / 2);
  return out;
}

std::vector<int> Ramp(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

std::vector<int> DoubledRamp(int n) {  // 0, 1, 2, 2, 3, 3, ..., n-2, n-2, then n-1 four times
  std::vector<int> v = {0, 1};
  for (int i = 2; i <= n - 2; ++i) v.push_back(i), v.push_back(i);
  for (int i = 0; i < 4; ++i) v.push_back(n - 1);
  return v;
}

struct LineCase {
  std::vector<int> line;
  std::vector<int> want;
};

// The worked examples, each run as a row (horizontal pass) and as a column (vertical).
TEST(ScaleImage, WorkedExamplesAsRowsAndAsColumns) {
  const LineCase cases[] = {
      {{10, 20, 30, 40, 50}, {13, 28, 45}},
      {{0, 100, 200, 250}, {23, 146, 234}},
      {{0, 90, 180, 255}, {0, 90, 180, 217, 255, 255}},
      {{0, 10, 20, 30, 40}, {0, 10, 20, 24, 30, 38, 40, 40}},
      {Pairs(40), PairAverages(40)},
      {{0, 100, 200}, {0, 100, 200, 200, 200, 200, 200}},
      {Ramp(40), DoubledRamp(40)},
      {Ramp(7), DoubledRamp(7)},
  };
  for (const LineCase& c : cases) {
    const auto n = static_cast<std::int32_t>(c.line.size());
    const auto m = static_cast<std::int32_t>(c.want.size());
    const std::vector<std::uint8_t> src = Grey(c.line);
    std::vector<std::uint8_t> row(c.want.size() * 3), column(c.want.size() * 3),
        direct(c.want.size() * 3);
    ASSERT_EQ(ScaleImage(n, 1, src.data(), m, 1, row.data()), 0);
    ASSERT_EQ(ScaleImage(1, n, src.data(), 1, m, column.data()), 0);
    (m < n ? ShrinkRow : StretchRow)(n, src.data(), m, direct.data());
    EXPECT_EQ(FirstChannel(row), c.want) << n << " -> " << m;
    EXPECT_EQ(column, row) << n << " -> " << m;
    EXPECT_EQ(direct, row) << n << " -> " << m;
  }
}

TEST(ScaleImage, ChannelsAreResizedIndependently) {
  std::mt19937 rng(3);
  const int sw = 23, sh = 17, dw = 80, dh = 60;
  std::vector<std::uint8_t> src(sw * sh * 3);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> all(dw * dh * 3);
  ASSERT_EQ(ScaleImage(sw, sh, src.data(), dw, dh, all.data()), 0);
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint8_t> one(src.size());
    for (std::size_t i = 0; i < src.size(); i += 3) one[i] = one[i + 1] = one[i + 2] = src[i + c];
    std::vector<std::uint8_t> out(all.size());
    ASSERT_EQ(ScaleImage(sw, sh, one.data(), dw, dh, out.data()), 0);
    for (std::size_t i = 0; i < out.size(); i += 3) ASSERT_EQ(all[i + c], out[i]) << i;
  }
}

TEST(ScaleImage, HalvingAveragesEachTwoByTwoBlockRowsFirst) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> src(160 * 120 * 3);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> dst(80 * 60 * 3);
  ASSERT_EQ(ScaleImage(160, 120, src.data(), 80, 60, dst.data()), 0);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int sx, int sy) { return int{src[(sy * 160 + sx) * 3 + c]}; };
        const int top = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y)) / 2;
        const int bottom = (at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 2;
        ASSERT_EQ(dst[(y * 80 + x) * 3 + c], (top + bottom) / 2) << x << "," << y;
      }
    }
  }
}

TEST(ScaleImage, SameSizeIsAnExactCopy) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> src(80 * 60 * 3);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> dst(src.size());
  ASSERT_EQ(ScaleImage(80, 60, src.data(), 80, 60, dst.data()), 0);
  EXPECT_EQ(dst, src);
}

TEST(ScaleImage, RefusesWhatItCannotScaleAndLeavesTheDestination) {
  const std::vector<std::uint8_t> src(6 * 6 * 3, 9);
  std::vector<std::uint8_t> dst(80 * 60 * 3, 0xAA);
  EXPECT_EQ(ScaleImage(2, 6, src.data(), 80, 60, dst.data()), KLY_ERR_FAIL);  // stretch from 2
  EXPECT_EQ(ScaleImage(6, 2, src.data(), 80, 60, dst.data()), KLY_ERR_FAIL);
  EXPECT_EQ(ScaleImage(0, 6, src.data(), 80, 60, dst.data()), KLY_ERR_FAIL);
  EXPECT_EQ(ScaleImage(6, 6, src.data(), 80, -1, dst.data()), KLY_ERR_FAIL);
  // Stretched by more than a thousand: every average would span no position at all.
  std::vector<std::uint8_t> wide(3 * 6001, 0xAA);
  EXPECT_EQ(ScaleImage(6, 1, src.data(), 6001, 1, wide.data()), KLY_ERR_FAIL);
  for (std::uint8_t b : wide) ASSERT_EQ(b, 0xAA);
  // Each of its allocations failing in turn refuses the call and holds nothing, until
  // the first allocation past its last: then it scales.
  test::TestPlatform platform;
  std::uint32_t k = 1;
  for (; k <= 16; ++k) {
    platform.allocations.Arm(k);
    if (ScaleImage(6, 6, src.data(), 80, 60, dst.data()) == 0) break;
    EXPECT_EQ(platform.liveHeap, 0) << k;
    for (std::uint8_t b : dst) ASSERT_EQ(b, 0xAA) << k;
  }
  EXPECT_GT(k, 1u);  // it does allocate
  ASSERT_LE(k, 16u);
  EXPECT_EQ(dst[0], 9);
}

// The whole image, line by line through ShrinkRow and StretchRow (rows first, then
// columns), as the reference for ScaleImage's weights worked out once per image.
std::vector<std::uint8_t> ScaledLineByLine(int sw, int sh, const std::vector<std::uint8_t>& src,
                                           int dw, int dh) {
  const auto resize = [](int n, const std::uint8_t* in, int m, std::uint8_t* out) {
    if (m < n)
      ShrinkRow(n, in, m, out);
    else if (m > n)
      StretchRow(n, in, m, out);
    else
      std::copy(in, in + 3 * n, out);
  };
  std::vector<std::uint8_t> middle(3 * dw * sh), line(3 * std::max(sh, dh)), column(3 * dh),
      out(3 * dw * dh);
  for (int y = 0; y < sh; ++y) resize(sw, &src[3 * sw * y], dw, &middle[3 * dw * y]);
  for (int x = 0; x < dw; ++x) {
    for (int y = 0; y < sh; ++y) std::copy_n(&middle[3 * (dw * y + x)], 3, &line[3 * y]);
    resize(sh, line.data(), dh, column.data());
    for (int y = 0; y < dh; ++y) std::copy_n(&column[3 * y], 3, &out[3 * (dw * y + x)]);
  }
  return out;
}

TEST(ScaleImage, GivesTheBytesOfTheLineByLineScaling) {
  std::mt19937 random(7);
  // Stored thumbnail sizes (twice the picture's units of 16), other shapes, the sizes
  // around the 80 x 60 target, and a line so long that shrinking it to 7 averages spans
  // of 100,000 tenths (too long to divide by multiplication).
  const int sizes[][2] = {{160, 120}, {2, 2},   {126, 126}, {16, 8},  {80, 60}, {81, 59},  {79, 61},
                          {3, 3},     {250, 4}, {4, 250},   {97, 33}, {64, 48}, {70000, 3}};
  for (const auto& [sw, sh] : sizes) {
    if (sw < 3 || sh < 3) continue;  // cannot be stretched to 80 x 60
    std::vector<std::uint8_t> src(3 * sw * sh);
    for (std::uint8_t& b : src) b = static_cast<std::uint8_t>(random());
    for (const auto& [dw, dh] : {std::pair{80, 60}, std::pair{sw, sh}, std::pair{7, 5}}) {
      std::vector<std::uint8_t> dst(3 * dw * dh);
      ASSERT_EQ(ScaleImage(sw, sh, src.data(), dw, dh, dst.data()), 0);
      EXPECT_EQ(dst, ScaledLineByLine(sw, sh, src, dw, dh))
          << sw << "x" << sh << " to " << dw << "x" << dh;
    }
  }
}

// Every line length a camera's thumbnail can start from (stored thumbnails 2 to 510
// pixels, clip frames 16 to 4080 in steps of 16), to either side of 80 x 60, as one
// row: the plan's terms, padding and divisor against the position-by-position average.
TEST(ScaleImage, EveryLineLengthOfACameraGivesTheBytesOfTheLineScaling) {
  std::mt19937 random(13);
  std::vector<int> lengths;
  for (int n = 3; n <= 510; ++n) lengths.push_back(n);
  for (int n = 512; n <= 4080; n += 16) lengths.push_back(n);
  for (int n : lengths) {
    std::vector<std::uint8_t> src(3 * n);
    for (std::uint8_t& b : src) b = static_cast<std::uint8_t>(random());
    for (int m : {60, 80}) {
      if (m == n) continue;
      std::vector<std::uint8_t> got(3 * m), want(3 * m);
      ASSERT_EQ(ScaleImage(n, 1, src.data(), m, 1, got.data()), 0);
      (m < n ? ShrinkRow : StretchRow)(n, src.data(), m, want.data());
      ASSERT_EQ(got, want) << n << " -> " << m;
    }
  }
}

}  // namespace
}  // namespace kly
