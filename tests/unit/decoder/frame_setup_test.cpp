/*
 * Calls SetupFrame with different formats and checks the state it leaves behind: the active
 * quantisation pair and the tables of row pointers. That state is shared and reached through
 * Frame(), so each check reads the result of the latest call. No picture data is decoded; rows are
 * compared as byte offsets from the start of a buffer.
 */
#include "decoder/frame_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

class FrameSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 20);
  // Must stay declared after buffer, because members are initialised in declaration order.
  std::uint8_t* base = buffer.data();
  const FrameState& f = Frame();
};

TEST_F(FrameSetupTest, QuantIndexSelectsThePair) {
  std::array<std::uint8_t, 128> loaded{};
  // Values from 200 to 249 don't fit a signed byte, so a wrong conversion would show: 200 would
  // turn into -56.
  for (int i = 0; i < 128; ++i) loaded[i] = static_cast<std::uint8_t>(200 + (i % 50));
  LoadQuantPair(loaded);
  struct Case {
    std::uint32_t index;
    int builtIn;  // -1: the loaded pair
  };
  // Indices 0 to 7 use their low two bits, so 6 selects pair 2. From 8 upwards the loaded pair
  // applies, up to the largest 32-bit value.
  const Case cases[] = {{0, 0}, {4, 0}, {1, 1},  {5, 1},           {2, 2},    {6, 2},
                        {3, 3}, {7, 3}, {8, -1}, {0xFFFFFFFF, -1}, {1000, -1}};
  for (const Case& c : cases) {
    SetupFrame(base, base, 16, 16, c.index, 0, 1, 0, 0, 0, 0);
    for (int i = 0; i < 64; ++i) {
      const int luma = c.builtIn >= 0 ? BuiltInQuantPairs[c.builtIn].luma[i] : loaded[i];
      const int chroma = c.builtIn >= 0 ? BuiltInQuantPairs[c.builtIn].chroma[i] : loaded[64 + i];
      ASSERT_EQ(f.activeQuantPair.luma[i], luma) << c.index;
      ASSERT_EQ(f.activeQuantPair.chroma[i], chroma) << c.index;
    }
  }
}

TEST_F(FrameSetupTest, PlanarRowTables) {
  struct Case {
    int width, height, s422, bottomUp;
    int yRow0, yRow1, cbRow0, cbRow1, crRow0, chromaRows;
  };
  const Case cases[] = {
      // 32x16 4:2:0 top-down: Cb at 512, Cr at 640, 768 bytes in all
      {32, 16, 0, 0, 0, 32, 512, 528, 640, 8},
      // bottom-up: every table reversed inside its plane
      {32, 16, 0, 1, 480, 448, 624, 608, 752, 8},
      // 32x8 4:2:2: Cb at 256, Cr at 384, 512 bytes
      {32, 8, 1, 0, 0, 32, 256, 272, 384, 8},
      {32, 8, 1, 1, 224, 192, 368, 352, 496, 8},
  };
  // Bottom-up 32x16 as an example: luma row 0 is at 15 * 32 = 480, Cb row 0 at 512 + 7 * 16 = 624
  // and Cr row 0 at 640 + 7 * 16 = 752.
  for (const Case& c : cases) {
    SetupFrame(base, base, c.width, c.height, 0, c.s422, 1, 0, 0, 0, c.bottomUp);
    EXPECT_EQ(f.yRows[0] - base, c.yRow0);
    EXPECT_EQ(f.yRows[1] - base, c.yRow1);
    EXPECT_EQ(f.cbRows[0] - base, c.cbRow0);
    EXPECT_EQ(f.cbRows[1] - base, c.cbRow1);
    EXPECT_EQ(f.crRows[0] - base, c.crRow0);
    // The rows of each plane tile it exactly, whatever the order.
    std::vector<int> covered(PlanarFrameBytes(c.width, c.height, c.s422 != 0), 0);
    for (int i = 0; i < c.height; ++i) {
      for (int x = 0; x < c.width; ++x) ++covered[f.yRows[i] - base + x];
    }
    for (int j = 0; j < c.chromaRows; ++j) {
      for (int x = 0; x < c.width / 2; ++x) {
        ++covered[f.cbRows[j] - base + x];
        ++covered[f.crRows[j] - base + x];
      }
    }
    for (std::size_t i = 0; i < covered.size(); ++i) ASSERT_EQ(covered[i], 1) << i;
  }
}

TEST_F(FrameSetupTest, PixelRowTables) {
  // Three-byte pixels ignore the stride argument: 160 * 3 = 480, not 12345. The four-byte call
  // below takes its stride from the caller.
  SetupFrame(base, base, 160, 16, 0, 0, 0, 0, 12345, 0, 0);
  EXPECT_EQ(f.pixelStride, 480);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.pixelRows[i] - base, 480 * i);
  SetupFrame(base, base, 160, 16, 0, 0, 0, 1, 640, 0, 0);
  EXPECT_EQ(f.pixelStride, 640);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.pixelRows[i] - base, 640 * i);
  SetupFrame(base, base, 160, 16, 0, 0, 0, 0, 0, 0, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.pixelRows[i] - base, 480 * (15 - i));
}

TEST_F(FrameSetupTest, TallestFrameFillsTheTables) {
  std::vector<std::uint8_t> big(16 * kMaxFrameRows * 2);
  SetupFrame(big.data(), big.data(), 16, kMaxFrameRows, 0, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(f.yRows[kMaxFrameRows - 1], big.data());
  // Cr follows 16 + 8 bytes per row of Y and Cb, and bottom-up its row 0 is the plane's last,
  // ending exactly at the end of the buffer.
  EXPECT_EQ(f.crRows[0] - big.data(), 16 * kMaxFrameRows * 3 / 2 + 8 * (kMaxFrameRows - 1));
}

}  // namespace
}  // namespace kly::decoder
