/*
 * Feeds hand-made planar frames of 2x2 and 4x2 pixels to the 4:2:2 and 4:2:0 converters and checks
 * the pixel bytes that come out. The fixture builds the decoder tables before each test, since the
 * converters look values up in them. One converts a single colour and returns its first pixel; the
 * chroma test then uses it as the reference for frames whose pixels differ. The tone test changes
 * the shared tone table halfway, so the order of its calls matters.
 */
#include "decoder/planar_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }

  // A 2x2 4:2:2 frame whose four pixels share luma y and one chroma pair per row.
  static std::array<std::uint8_t, 3> One(int y, int cb, int cr, int bgr = 0) {
    std::vector<std::uint8_t> planes = {
        static_cast<std::uint8_t>(y),  static_cast<std::uint8_t>(y),  static_cast<std::uint8_t>(y),
        static_cast<std::uint8_t>(y),  static_cast<std::uint8_t>(cb), static_cast<std::uint8_t>(cb),
        static_cast<std::uint8_t>(cr), static_cast<std::uint8_t>(cr)};
    std::vector<std::uint8_t> out(12);
    // The row stride of 6 is two 3-byte pixels without padding, so the 12 bytes of out hold
    // exactly the two rows.
    ConvertPlanarToPixels422({planes.data(), 2, 2, out.data(), 6, 0, 10, nullptr, 0, bgr});
    return {out[0], out[1], out[2]};
  }
};

TEST_F(ConversionTest, Examples) {
  struct Case {
    int y, cb, cr;
    std::array<std::uint8_t, 3> rgb;
  };
  // Products are cut, not rounded, and results are clamped to 0..255. For y 100, cb 90, cr 200,
  // red is 100 + 1.402 * 72 = 200.9, giving 200; for y 10, cr 120, red would be 10 - 11.2 and
  // becomes 0.
  const Case cases[] = {
      {128, 128, 128, {128, 128, 128}}, {0, 128, 255, {178, 0, 0}},  {255, 0, 128, {255, 255, 28}},
      {100, 90, 200, {200, 61, 32}},    {10, 128, 120, {0, 15, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(One(c.y, c.cb, c.cr), c.rgb) << c.y << " " << c.cb << " " << c.cr;
  const std::array<std::uint8_t, 3> bgr = {32, 61, 200};
  EXPECT_EQ(One(100, 90, 200, 1), bgr);
}

TEST_F(ConversionTest, FourBytePixelsKeepTheirFirstByte) {
  const int w = 4, h = 2;
  std::vector<std::uint8_t> planes(w * h * 2, 100);
  std::vector<std::uint8_t> out(4 * w * h, 0xA5);
  ConvertPlanarToPixels422({planes.data(), w, h, out.data(), 4 * w, 0, 10, nullptr, 1, 0});
  for (int i = 0; i < w * h; ++i) {
    // The marker 0xA5 (165) is far from each colour that samples of 100 give, so a changed second
    // byte proves the pixel was written.
    EXPECT_EQ(out[4 * i], 0xA5) << i;
    EXPECT_NE(out[4 * i + 1], 0xA5) << i;
  }
}

TEST_F(ConversionTest, ChromaSharing) {
  // 4:2:0 2x2: one pair for all four pixels.
  const std::vector<std::uint8_t> p420 = {50, 60, 70, 80, 90, 200};
  std::vector<std::uint8_t> out(12);
  ConvertPlanarToPixels420({p420.data(), 2, 2, out.data(), 6, 0, 10, nullptr, 0, 0});
  const int lumas[4] = {50, 60, 70, 80};
  for (int i = 0; i < 4; ++i) {
    const auto expected = One(lumas[i], 90, 200);
    EXPECT_EQ(out[3 * i], expected[0]) << i;
    EXPECT_EQ(out[3 * i + 1], expected[1]) << i;
    EXPECT_EQ(out[3 * i + 2], expected[2]) << i;
  }
  // 4:2:2 2x2: a pair per row.
  const std::vector<std::uint8_t> p422 = {100, 100, 100, 100, 90, 20, 200, 30};
  ConvertPlanarToPixels422({p422.data(), 2, 2, out.data(), 6, 0, 10, nullptr, 0, 0});
  const auto top = One(100, 90, 200), bottom = One(100, 20, 30);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[c], top[c]);
    EXPECT_EQ(out[3 + c], top[c]);
    EXPECT_EQ(out[6 + c], bottom[c]);
    EXPECT_EQ(out[9 + c], bottom[c]);
  }
}

TEST_F(ConversionTest, ToneAndSignedSamples) {
  std::array<std::uint8_t, 256> tone{};
  for (int i = 0; i < 256; ++i) tone[i] = static_cast<std::uint8_t>(255 - i);
  const std::vector<std::uint8_t> planes = {40, 40, 40, 40, 128, 128, 128, 128};
  std::vector<std::uint8_t> out(12);
  struct Case {
    std::int32_t gain;
    const std::uint8_t* table;
    int expected;
  };
  // Only the low byte of the gain counts: 266 is 256 + 10 and, like 10, leaves the table unused.
  // Gain 11 applies it, 255 - 40 = 215. Without a table, gain 20 falls back on the decoder's own,
  // which still maps 40 to 40 here.
  const Case cases[] = {
      {10, tone.data(), 40}, {266, tone.data(), 40}, {11, tone.data(), 215}, {20, nullptr, 40}};
  for (const Case& c : cases) {
    ConvertPlanarToPixels422({planes.data(), 2, 2, out.data(), 6, 0, c.gain, c.table, 0, 0});
    EXPECT_EQ(out[0], c.expected) << c.gain;
    EXPECT_EQ(out[1], c.expected) << c.gain;
  }
  // gain 20 with the decoder's own tone table once it has been built for gain 20.
  BuildToneTable(Tables().toneTable, 20);
  ConvertPlanarToPixels422({planes.data(), 2, 2, out.data(), 6, 0, 20, nullptr, 0, 0});
  EXPECT_EQ(out[0], 0);  // clamp(2 * 40 - 127)
  // Takes the gain 20 table out of the shared tables again.
  InitDecoderTables();
  // Signed samples: the luma byte has its top bit flipped back (228 -> 100) and chroma
  // 0 is no offset.
  const std::vector<std::uint8_t> signedPlanes = {0x80 + 100, 0x80 + 100, 0x80 + 100, 0x80 + 100,
                                                  0,          0,          0,          0};
  ConvertPlanarToPixels422({signedPlanes.data(), 2, 2, out.data(), 6, 1, 10, nullptr, 0, 0});
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[2], 100);
}

}  // namespace
}  // namespace kly::decoder
