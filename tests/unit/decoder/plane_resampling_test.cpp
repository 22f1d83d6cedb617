/*
 * Checks the enlargement by 5/4, from the single step that turns four samples into five up to
 * whole 4:2:2 and 4:2:0 frames. Fixed examples and a mirror test pin FiveFromFour, which then
 * serves as the reference for the frame functions: they must equal it applied to the rows and then
 * the columns of each 4x4 block. The last test relies on the mirror symmetry to show that
 * bottom-up planes need no separate handling. Random input uses fixed seeds, so a failure repeats.
 */
#include "decoder/plane_resampling.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/decoder_tables.h"

namespace kly::decoder {
namespace {

class ResamplingTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDecoderTables(); }
};

TEST_F(ResamplingTest, FiveFromFourExamples) {
  struct Case {
    std::array<int, 4> in;
    std::array<int, 5> out;
  };
  // The end outputs overshoot their neighbours: 10, 20, 30, 40 gives 9 and 41 at the ends, which
  // is why results are clamped, as in the 0 for 0, 255, 255, 0. Flat input loses one to truncation
  // except in the middle: 128 gives 127, 127, 128, 127, 127.
  const Case cases[] = {
      {{10, 20, 30, 40}, {9, 16, 25, 32, 41}},           {{0, 0, 255, 255}, {0, 0, 127, 255, 254}},
      {{0, 255, 255, 0}, {0, 208, 255, 208, 0}},         {{255, 0, 0, 255}, {255, 44, 0, 44, 255}},
      {{128, 128, 128, 128}, {127, 127, 128, 127, 127}}, {{0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto o = FiveFromFour(c.in[0], c.in[1], c.in[2], c.in[3]);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(o[i], c.out[i]) << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
  }
}

// Reversed input must give exactly reversed output, truncation included. The bottom-up test below
// depends on this.
TEST_F(ResamplingTest, FiveFromFourIsSymmetric) {
  std::mt19937 rng(3);
  for (int i = 0; i < 10000; ++i) {
    const std::uint8_t a = rng(), b = rng(), c = rng(), d = rng();
    const auto f = FiveFromFour(a, b, c, d);
    const auto r = FiveFromFour(d, c, b, a);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(f[k], r[4 - k]);
  }
}

// A flat 4:2:2 frame of 16x8 becomes 20x10; every 4x4 block gives the same 5x5 pattern.
TEST_F(ResamplingTest, FlatBlocks) {
  struct Case {
    int value;
    std::array<int, 5> outer;    // rows 0, 1, 3, 4 (rows 1 and 3 for value 1)
    std::array<int, 5> middle;   // row 2
    std::array<int, 5> between;  // rows 1 and 3
  };
  // The loss of FiveFromFour adds up over the two passes: 128 becomes 127 after the row pass and
  // 126 after the column pass, while the middle sample keeps its value in both, so only the centre
  // of the 5x5 block is still 128.
  const Case cases[] = {
      {128, {126, 126, 127, 126, 126}, {127, 127, 128, 127, 127}, {126, 126, 127, 126, 126}},
      {255, {253, 253, 254, 253, 253}, {254, 254, 255, 254, 254}, {253, 253, 254, 253, 253}},
      {0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {1, {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const int w = 16, h = 8;
    std::vector<std::uint8_t> src(2 * w * h, static_cast<std::uint8_t>(c.value));
    std::vector<std::uint8_t> dst(2 * 20 * 10, 0xEE);
    EXPECT_EQ(UpscalePlanes422(src.data(), dst.data(), 20, 10), 0);
    // Only the 20x10 luma plane is compared here; the chroma planes are left to ExpectUpscaled.
    for (int y = 0; y < 10; ++y) {
      const auto& row = (y % 5 == 2) ? c.middle : (y % 5 == 1 || y % 5 == 3) ? c.between : c.outer;
      for (int x = 0; x < 20; ++x)
        ASSERT_EQ(dst[y * 20 + x], row[x % 5]) << c.value << " " << x << "," << y;
    }
  }
}

struct PlaneLayout {
  std::size_t offset;
  int width, height;
};

// Each plane of the destination is the block-wise enlargement of the same source plane,
// placed where the PlanarFrame layout puts it; nothing past the frame is written.
void ExpectUpscaled(bool s422, int w, int h) {
  std::mt19937 rng(w * 7 + h);
  const int cw = w / 2, ch = s422 ? h : h / 2;
  const std::size_t srcBytes = std::size_t(w) * h + 2 * std::size_t(cw) * ch;
  std::vector<std::uint8_t> src(srcBytes);
  for (auto& v : src) v = static_cast<std::uint8_t>(rng());
  const int W = w * 5 / 4, H = h * 5 / 4;
  const int CW = W / 2, CH = s422 ? H : H / 2;
  const std::size_t dstBytes = std::size_t(W) * H + 2 * std::size_t(CW) * CH;
  // The 64 extra bytes keep the marker 0xEE unless something writes beyond the frame.
  std::vector<std::uint8_t> dst(dstBytes + 64, 0xEE);
  EXPECT_EQ((s422 ? UpscalePlanes422 : UpscalePlanes420)(src.data(), dst.data(), W, H), 0);
  const PlaneLayout srcPlanes[3] = {
      {0, w, h}, {std::size_t(w) * h, cw, ch}, {std::size_t(w) * h + cw * ch, cw, ch}};
  // Cr follows luma and one chroma plane: W*H plus a half of it for 4:2:2, or plus a quarter for
  // 4:2:0.
  const std::size_t crOffset = s422 ? std::size_t(W) * H * 3 / 2 : std::size_t(W) * H * 5 / 4;
  const PlaneLayout dstPlanes[3] = {{0, W, H}, {std::size_t(W) * H, CW, CH}, {crOffset, CW, CH}};
  for (int p = 0; p < 3; ++p) {
    const PlaneLayout& s = srcPlanes[p];
    const PlaneLayout& d = dstPlanes[p];
    for (int by = 0; by < s.height / 4; ++by) {
      for (int bx = 0; bx < s.width / 4; ++bx) {
        std::uint8_t mid[4][5];
        // Rows come first, giving 4 rows of 5, then columns. Each pass truncates, so the other
        // order could give different bytes.
        for (int r = 0; r < 4; ++r) {
          const std::uint8_t* q = &src[s.offset + (4 * by + r) * s.width + 4 * bx];
          const auto o = FiveFromFour(q[0], q[1], q[2], q[3]);
          for (int c = 0; c < 5; ++c) mid[r][c] = o[c];
        }
        for (int c = 0; c < 5; ++c) {
          const auto o = FiveFromFour(mid[0][c], mid[1][c], mid[2][c], mid[3][c]);
          for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(dst[d.offset + (5 * by + r) * d.width + 5 * bx + c], o[r])
                << p << " " << bx << "," << by;
          }
        }
      }
    }
  }
  for (std::size_t i = dstBytes; i < dst.size(); ++i)
    ASSERT_EQ(dst[i], 0xEE) << "written past the frame";
}

TEST_F(ResamplingTest, PlanesAndOffsets160x120) {
  // 4:2:0: Cb 80x60 -> 100x75 at 30000, Cr at 37500, 45000 bytes in all.
  ExpectUpscaled(false, 160, 120);
  // 4:2:2: Cb 80x120 -> 100x150 at 30000, Cr at 45000, 60000 bytes.
  ExpectUpscaled(true, 160, 120);
  ExpectUpscaled(false, 16, 16);
  ExpectUpscaled(true, 48, 8);
}

// Plane heights are multiples of 4, so enlarging a bottom-up plane gives the bottom-up
// enlargement.
TEST_F(ResamplingTest, BottomUpPlaneGivesBottomUpResult) {
  const int w = 32, h = 16;
  std::mt19937 rng(11);
  std::vector<std::uint8_t> src(w * h * 2), flipped(w * h * 2);
  for (auto& v : src) v = static_cast<std::uint8_t>(rng());
  const auto flip = [](const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int pw,
                       int ph, std::size_t planeOffsets[3], int cw, int ch) {
    const int widths[3] = {pw, cw, cw}, heights[3] = {ph, ch, ch};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < heights[p]; ++y) {
        for (int x = 0; x < widths[p]; ++x) {
          out[planeOffsets[p] + (heights[p] - 1 - y) * widths[p] + x] =
              in[planeOffsets[p] + y * widths[p] + x];
        }
      }
    }
  };
  // For 32x16 the planes start at 0, 512 and 768, as each 4:2:2 chroma plane has half the luma
  // bytes.
  std::size_t srcOffsets[3] = {0, std::size_t(w * h), std::size_t(w * h * 3 / 2)};
  flip(src, flipped, w, h, srcOffsets, w / 2, h);
  const int W = 40, H = 20;
  std::vector<std::uint8_t> a(W * H * 2), b(W * H * 2), bFlipped(W * H * 2);
  UpscalePlanes422(src.data(), a.data(), W, H);
  UpscalePlanes422(flipped.data(), b.data(), W, H);
  std::size_t dstOffsets[3] = {0, std::size_t(W * H), std::size_t(W * H * 3 / 2)};
  // Flipping the second result back must give the first one byte for byte, in all three planes.
  flip(b, bFlipped, W, H, dstOffsets, W / 2, H);
  EXPECT_EQ(a, bFlipped);
}

}  // namespace
}  // namespace kly::decoder
