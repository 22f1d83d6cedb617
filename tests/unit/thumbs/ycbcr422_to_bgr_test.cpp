#include "thumbs/ycbcr422_to_bgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace kly {
namespace {

struct ColourCase {
  std::uint8_t y, cb, cr;
  std::uint8_t b, g, r;
};

TEST(ConvertYCbCr422ToBgr, ColoursInDoublePrecisionClampedThenTruncated) {
  const ColourCase cases[] = {
      {0x00, 0x00, 0x00, 0x80, 0x80, 0x80},  // y 128, no colour
      {0x7F, 0x00, 0x7F, 0xFF, 0xA4, 0xFF},  // R clamps, G 164.30422
      {0x80, 0x80, 0x80, 0x00, 0x87, 0x00},  // y 0: G 135.45984, R and B clamp to 0
      // Greens on a whole number, where extended precision would truncate differently.
      {0x80, 0x64, 0x9C, 177, 37, 0},    // y 0, Cb 100, Cr -100: G exactly 37
      {0x5A, 0x64, 0x9C, 255, 255, 77},  // y 218: G 255
      {0xE4, 0x9C, 0x64, 0, 62, 240},    // y 100, Cb -100, Cr 100: G 62.99999999999999
  };
  for (const ColourCase& c : cases) {
    const std::uint8_t quad[4] = {c.y, c.y, c.cb, c.cr};
    std::uint8_t out[6] = {};
    ASSERT_TRUE(ConvertYCbCr422ToBgr(quad, 4, 2, 1, out, sizeof out));
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(out[3 * p], c.b);
      EXPECT_EQ(out[3 * p + 1], c.g);
      EXPECT_EQ(out[3 * p + 2], c.r);
    }
  }
}

TEST(ConvertYCbCr422ToBgr, EachPixelItsOwnLumaSharedChroma) {
  const std::uint8_t quad[4] = {0x80, 0x7F, 0x00, 0x00};  // y 0 then y 255
  std::uint8_t out[6] = {};
  ASSERT_TRUE(ConvertYCbCr422ToBgr(quad, 4, 2, 1, out, sizeof out));
  const std::uint8_t want[6] = {0, 0, 0, 255, 255, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(want, want + 6));
}

TEST(ConvertYCbCr422ToBgr, RowsComeOutBottomFirst) {
  // 2 x 3 pixels: row r has luma byte r (y = 128 + r), grey.
  const std::uint32_t w = 2, h = 3;
  std::vector<std::uint8_t> samples;
  for (std::uint8_t r = 0; r < h; ++r) samples.insert(samples.end(), {r, r, 0, 0});
  std::vector<std::uint8_t> px(w * h * 3 + 10, 0xAA);
  ASSERT_TRUE(ConvertYCbCr422ToBgr(samples.data(), 12, w, h, px.data(), px.size()));
  EXPECT_EQ(px[0], 130);    // bottom row first
  EXPECT_EQ(px[6], 129);    // the middle row stays
  EXPECT_EQ(px[12], 128);   // top row last
  EXPECT_EQ(px[18], 0xAA);  // nothing past the image
}

TEST(ConvertYCbCr422ToBgr, RefusesAnOutputThatDoesNotFit) {
  const std::vector<std::uint8_t> samples(16, 0);
  std::vector<std::uint8_t> px(23, 0xAA);
  EXPECT_FALSE(ConvertYCbCr422ToBgr(samples.data(), 16, 4, 2, px.data(), px.size()));
  for (std::uint8_t b : px) ASSERT_EQ(b, 0xAA);
}

}  // namespace
}  // namespace kly
