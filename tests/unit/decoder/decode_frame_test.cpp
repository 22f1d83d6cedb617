/*
 * Drives DecodeFrame through its size checks, planar and pixel outputs, quantisation choices, 5/4
 * enlargement and a corrupt stream. The plain planar decode is the reference: direct pixel modes
 * are compared with its planes converted by Rgb, enlarged modes with its planes passed through the
 * UpscalePlanes functions. Buffers are prefilled with a marker byte so that a stray write shows.
 * The decoder tables, with the loaded quantisation pair among them, are shared by the whole
 * process and are therefore rebuilt before each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decoder/clip_decoder.h"
#include "decoder/decoder_tables.h"
#include "decoder/planar_conversion.h"
#include "decoder/plane_resampling.h"
#include "unit/decoder/stream_writer.h"

namespace kly::decoder {
namespace {

// Marks bytes that must stay untouched. A decoded sample may happen to have this value too, so the
// tests look for it mainly where nothing may be written.
constexpr std::uint8_t kCanary = 0xA5;

class DecodeFrameTest : public ::testing::Test {
 protected:
  // Also puts the loaded quantisation pair back to its default, so a LoadQuantPair in one test
  // does not reach the next.
  void SetUp() override { InitDecoderTables(); }

  struct Frame {
    int width, height;
    bool s422;
    std::vector<std::uint8_t> bytes;
    // Length of the stream as DecodeFrame is told it; RandomFrame fills it in, and bytes.size() is
    // not used for it.
    std::int32_t size = 0;
  };
  static Frame Random(int width, int height, bool s422, unsigned seed) {
    Frame f{width, height, s422, {}, 0};
    f.bytes = test::RandomFrame(width, height, s422, seed, f.size);
    return f;
  }
  // Luma takes w * h bytes. The two chroma planes add w/2 * h each in 4:2:2 and w/2 * h/2 each in
  // 4:2:0, so 16x16 needs 512 or 384 bytes. Casting first keeps the product out of int arithmetic.
  static std::size_t PlanarBytes(int w, int h, bool s422) {
    return s422 ? std::size_t(2) * w * h : std::size_t(w) * h * 3 / 2;
  }
  static std::vector<std::uint8_t> Planar(const Frame& f, std::uint32_t quant = 0,
                                          int bottomUp = 0) {
    std::vector<std::uint8_t> out(PlanarBytes(f.width, f.height, f.s422), kCanary);
    // After the quantisation index the arguments are: 4:2:2, planar, four-byte pixels, stride,
    // B-G-R order, bottom row first, output, enlarge, scratch. Without enlargement a planar decode
    // needs no scratch, hence the null. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    EXPECT_EQ(DecodeFrame(f.size, f.bytes.data(), f.width, f.height, quant, f.s422, 1, 0, 0, 0,
                          bottomUp, out.data(), 0, nullptr),
              0);
    return out;
  }
};

TEST_F(DecodeFrameTest, RefusesSizesOutsideWholeMcus) {
  struct Case {
    int width, height, s422;
  };
  // An MCU is 16x16 in 4:2:0 and 16x8 in 4:2:2. Heights 4096 and 4088 are whole MCUs but too tall,
  // and INT32_MIN is a multiple of 16, so the remainder alone would not refuse it.
  const Case refused[] = {{8, 16, 0},        {17, 16, 0},   {-16, 16, 0},  {16, 8, 0},
                          {16, 24, 0},       {16, -16, 0},  {16, 12, 1},   {16, -8, 1},
                          {24, 8, 1},        {16, 4096, 0}, {16, 4088, 1}, {INT32_MIN, 16, 0},
                          {16, INT32_MAX, 1}};
  std::vector<std::uint8_t> out(64, kCanary), scratch(64, kCanary);
  for (const Case& c : refused) {
    for (int planar : {0, 1}) {
      for (std::uint8_t up : {0, 1}) {
        // No data at all: a refused frame must not be read.
        EXPECT_EQ(DecodeFrame(100, nullptr, c.width, c.height, 0, c.s422, planar, 0, 0, 0, 0,
                              out.data(), up, scratch.data()),
                  kFrameSizeRefused)
            << c.width << "x" << c.height << " s422 " << c.s422;
      }
    }
  }
  for (auto v : out) ASSERT_EQ(v, kCanary);
  for (auto v : scratch) ASSERT_EQ(v, kCanary);
  // The two codes must differ for a caller to tell a refused size from damaged data.
  EXPECT_NE(kFrameSizeRefused, KLY_ERR_FRAME_DATA);
}

TEST_F(DecodeFrameTest, AcceptsTheLimits) {
  // An all-zero stream decodes without error, so these calls depend on the size limits. The buffer
  // is larger than either data size passed below (1000 and 60000).
  const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  for (int s422 : {0, 1}) {
    const int height = s422 ? 8 : 16;
    std::vector<std::uint8_t> out(PlanarBytes(16, height, s422));
    EXPECT_EQ(
        DecodeFrame(1000, zeros.data(), 16, height, 0, s422, 1, 0, 0, 0, 0, out.data(), 0, nullptr),
        0);
  }
  // The tallest frame a directory record can state.
  std::vector<std::uint8_t> tall(PlanarBytes(16, kMaxFrameHeight, false));
  EXPECT_EQ(DecodeFrame(60000, zeros.data(), 16, kMaxFrameHeight, 0, 0, 1, 0, 0, 0, 1, tall.data(),
                        0, nullptr),
            0);
}

TEST_F(DecodeFrameTest, ZeroSizeWritesNothing) {
  const std::uint8_t data[8] = {};
  std::vector<std::uint8_t> out(64, kCanary), scratch(64, kCanary);
  // A zero in either dimension is decided first: height 5 and width -16 would be refused beside a
  // nonzero partner, but here they give 0.
  const std::pair<int, int> sizes[] = {{0, 16}, {16, 0}, {0, 0}, {0, 5}, {-16, 0}};
  for (auto [w, h] : sizes) {
    for (int planar : {0, 1}) {
      EXPECT_EQ(DecodeFrame(8, data, w, h, 0, 0, planar, 0, 0, 0, 0, out.data(), 1, scratch.data()),
                0);
    }
  }
  for (auto v : out) ASSERT_EQ(v, kCanary);
  for (auto v : scratch) ASSERT_EQ(v, kCanary);
}

// The colour of one pixel, computed from its samples in double precision.
std::array<int, 3> Rgb(int y, int cb, int cr) {
  const auto tr = [](double v) { return static_cast<int>(v); };
  const auto cl = [](int v) { return std::clamp(v, 0, 255); };
  return {cl(y + tr(1.402 * (cr - 128))),
          cl(y - tr(0.34414 * (cb - 128)) - tr(0.71414 * (cr - 128))),
          cl(y + tr(1.772 * (cb - 128)))};
}

// Every direct pixel mode equals the planar decode converted pixel by pixel.
TEST_F(DecodeFrameTest, PixelModesMatchThePlanes) {
  for (bool s422 : {false, true}) {
    const Frame f = Random(48, 32, s422, s422 ? 5 : 6);
    const std::vector<std::uint8_t> planes = Planar(f, 2);
    const int w = f.width, h = f.height;
    // Cb follows luma and Cr follows Cb. For 48x32 Cb starts at 1536, and Cr at 1920 in 4:2:0 or
    // 2304 in 4:2:2.
    const std::size_t cb = std::size_t(w) * h, cr = cb + std::size_t(w / 2) * (s422 ? h : h / 2);
    for (int fourByte : {0, 1}) {
      for (int bgr : {0, 1}) {
        for (int bottomUp : {0, 1}) {
          // Four-byte rows get 8 spare bytes at the end, which the decoder has to step over
          // without writing.
          const int stride = fourByte ? 4 * w + 8 : 3 * w;
          std::vector<std::uint8_t> out(std::size_t(stride) * h, kCanary);
          ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), w, h, 2, s422, 0, fourByte, stride, bgr,
                                bottomUp, out.data(), 0, nullptr),
                    0);
          for (int y = 0; y < h; ++y) {
            // Bottom-up output stores picture row y as row h - 1 - y of the buffer, while the
            // planes were decoded top row first.
            const std::uint8_t* row = &out[std::size_t(bottomUp ? h - 1 - y : y) * stride];
            for (int x = 0; x < w; ++x) {
              // Chroma samples are repeated, not interpolated. Pixel (5, 3) of a 48-wide frame
              // uses sample 1 * 24 + 2 = 26 in 4:2:0 and 3 * 24 + 2 = 74 in 4:2:2.
              const std::size_t c = std::size_t(s422 ? y : y / 2) * (w / 2) + x / 2;
              const auto rgb = Rgb(planes[y * w + x], planes[cb + c], planes[cr + c]);
              const std::uint8_t* p = row + x * (fourByte ? 4 : 3);
              if (fourByte) {
                // A four-byte pixel starts with a zero byte; stepping past it lets the colour
                // checks below serve both layouts.
                ASSERT_EQ(*p++, 0);
              }
              ASSERT_EQ(p[0], bgr ? rgb[2] : rgb[0])
                  << s422 << fourByte << bgr << bottomUp << " " << x << "," << y;
              ASSERT_EQ(p[1], rgb[1]);
              ASSERT_EQ(p[2], bgr ? rgb[0] : rgb[2]);
            }
            if (fourByte) {
              for (int g = 4 * w; g < stride; ++g) ASSERT_EQ(row[g], kCanary) << "row gap written";
            }
          }
        }
      }
    }
  }
}

// The clip-thumbnail call: 3-byte B, G, R, bottom row first. (160x120 is not whole 4:2:0
// MCUs and is refused, like every height that is not a multiple of 16.)
TEST_F(DecodeFrameTest, ClipThumbnailMode) {
  const Frame f = Random(160, 112, false, 21);
  // The first four clip sets hold the same values as the built-in pairs, so loading set 2 must
  // decode like the reference made with index 2 below.
  LoadQuantPair(ClipQuantSets[2]);
  std::vector<std::uint8_t> out(160 * 112 * 3 + 16, kCanary);
  ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), 160, 112, kUseLoadedQuantPair, 0, 0, 0, 160 * 3, 1,
                        1, out.data(), 0, nullptr),
            0);
  const std::vector<std::uint8_t> planes = Planar(f, 2);
  for (int y : {0, 57, 111}) {
    for (int x : {0, 1, 80, 159}) {
      const std::size_t c = std::size_t(y / 2) * 80 + x / 2;
      // Plane offsets for 160x112: luma is 17920 bytes, and Cb adds 80 * 56 = 4480, so Cr starts
      // at 22400.
      const auto rgb = Rgb(planes[y * 160 + x], planes[17920 + c], planes[22400 + c]);
      const std::uint8_t* p = &out[(111 - y) * 480 + 3 * x];
      EXPECT_EQ(p[0], rgb[2]);
      EXPECT_EQ(p[1], rgb[1]);
      EXPECT_EQ(p[2], rgb[0]);
    }
  }
  for (std::size_t i = 160 * 112 * 3; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary);
  EXPECT_EQ(DecodeFrame(f.size, f.bytes.data(), 160, 120, kUseLoadedQuantPair, 0, 0, 0, 480, 1, 1,
                        out.data(), 0, nullptr),
            kFrameSizeRefused);
}

TEST_F(DecodeFrameTest, QuantIndexChoosesThePair) {
  const Frame f = Random(32, 16, false, 8);
  // Indexes 4 and 5 wrap to the built-in pairs 0 and 1.
  EXPECT_EQ(Planar(f, 5), Planar(f, 1));
  EXPECT_EQ(Planar(f, 4), Planar(f, 0));
  EXPECT_NE(Planar(f, 1), Planar(f, 0));
  // Without LoadQuantPair the loaded pair is built-in pair 3.
  EXPECT_EQ(Planar(f, kUseLoadedQuantPair), Planar(f, 3));
  // Index 8 does not wrap to pair 0; it selects the loaded pair.
  EXPECT_EQ(Planar(f, 8), Planar(f, 3));
  LoadQuantPair(ClipQuantSets[1]);
  EXPECT_EQ(Planar(f, kUseLoadedQuantPair), Planar(f, 1));
  LoadQuantPair(ClipQuantSets[6]);
  // Set 6 matches none of the built-in pairs, so differing from all four shows that the loaded
  // values are really used.
  for (std::uint32_t q = 0; q < 4; ++q) EXPECT_NE(Planar(f, 8), Planar(f, q));
  InitDecoderTables();  // resets the loaded pair
  EXPECT_EQ(Planar(f, 8), Planar(f, 3));
}

TEST_F(DecodeFrameTest, UpscaledPlanarAndPixels) {
  for (bool s422 : {false, true}) {
    const Frame f = Random(160, s422 ? 120 : 112, s422, 31);
    // 160x112 grows to 200x140 and 160x120 to 200x150.
    const int w = f.width, h = f.height, W = w * 5 / 4, H = h * 5 / 4;
    const std::vector<std::uint8_t> planes = Planar(f, 0, 1);
    std::vector<std::uint8_t> enlarged(PlanarBytes(W, H, s422));
    (s422 ? UpscalePlanes422 : UpscalePlanes420)(planes.data(), enlarged.data(), W, H);

    // Planar: the decoded frame goes to scratch, the enlarged one to output.
    std::vector<std::uint8_t> out(PlanarBytes(W, H, s422), kCanary),
        scratch(PlanarBytes(w, h, s422), kCanary);
    ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), w, h, 0, s422, 1, 0, 0, 0, 1, out.data(), 1,
                          scratch.data()),
              0);
    EXPECT_EQ(scratch, planes);
    EXPECT_EQ(out, enlarged);

    // Pixels: decoded planes in output, enlarged planes in scratch, then W' x H' pixels
    // of stride W' * 3 (600 bytes for a width of 160) in output.
    std::vector<std::uint8_t> pixels(std::max(PlanarBytes(w, h, s422), std::size_t(W) * H * 3),
                                     kCanary);
    std::vector<std::uint8_t> scratch2(PlanarBytes(W, H, s422), kCanary);
    // The stride passed is 0, yet the expected rows below are W * 3 bytes apart: enlarged
    // three-byte pixels do not take the caller's stride.
    ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), w, h, 0, s422, 0, 0, 0, 1, 1, pixels.data(), 1,
                          scratch2.data()),
              0);
    EXPECT_EQ(scratch2, enlarged);
    std::vector<std::uint8_t> expected(pixels.size(), kCanary);
    // Output first receives the decoded planes, then the pixels go over them. At 200x140 that is
    // 84000 pixel bytes over 26880 plane bytes.
    std::copy(planes.begin(), planes.end(), expected.begin());
    (s422 ? ConvertPlanarToPixels422
          : ConvertPlanarToPixels420)({enlarged.data(), std::uint32_t(W), std::uint32_t(H),
                                       expected.data(), W * 3, 0, 10, nullptr, 0, 1});
    EXPECT_EQ(pixels, expected);
    // Spot-check the conversion itself against the double-precision colour: the Q10
    // factors may differ from it by one.
    const auto rgb = Rgb(enlarged[0], enlarged[std::size_t(W) * H],
                         enlarged[s422 ? W * H * 3 / 2 : W * H * 5 / 4]);
    // Pixels are B, G, R, so byte 2 is red and byte 0 is blue.
    EXPECT_NEAR(pixels[2], rgb[0], 1);
    EXPECT_NEAR(pixels[0], rgb[2], 1);

    // Four-byte pixels with the caller's stride.
    const int stride = 4 * W;
    std::vector<std::uint8_t> four(std::max(PlanarBytes(w, h, s422), std::size_t(stride) * H),
                                   kCanary);
    ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), w, h, 0, s422, 0, 1, stride, 1, 1, four.data(), 1,
                          scratch2.data()),
              0);
    // Compares one colour byte per pixel in the first row and another in the last, each one place
    // further on because of the leading byte.
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(four[4 * x + 1], pixels[3 * x]);
      EXPECT_EQ(four[std::size_t(H - 1) * stride + 4 * x + 3],
                pixels[std::size_t(H - 1) * W * 3 + 3 * x + 2]);
    }
  }
}

TEST_F(DecodeFrameTest, PlanarWithoutUpscaleLeavesScratchAlone) {
  const Frame f = Random(32, 32, false, 4);
  std::vector<std::uint8_t> out(PlanarBytes(32, 32, false)), scratch(256, kCanary);
  ASSERT_EQ(DecodeFrame(f.size, f.bytes.data(), 32, 32, 0, 0, 1, 0, 0, 0, 0, out.data(), 0,
                        scratch.data()),
            0);
  for (auto v : scratch) ASSERT_EQ(v, kCanary);
}

// A fault stops DecodeFrame before the enlargement and the conversion: the buffer the
// enlarged planes would go to keeps its contents, in both enlarged modes, and the decoded
// planes hold only the MCUs before the fault.
TEST_F(DecodeFrameTest, CorruptFrameSkipsResampling) {
  test::StreamWriter w;
  // MCU 0 decodes; MCU 1 meets sixteen 1-bits where a luma AC code belongs.
  for (int i = 0; i < 4; ++i) w.DcOnly(true, 40);
  // Two chroma blocks complete the six blocks of a 4:2:0 MCU.
  w.DcOnly(false, 0);
  w.DcOnly(false, 0);
  w.Dc(true, 0);
  w.Ones(16);
  const auto bytes = w.Finish();
  const int width = 32, height = 16, W = 40, H = 20;
  const std::size_t planarBytes = PlanarBytes(width, height, false);

  // The planes as the plain planar decode leaves them: MCU 0 only.
  std::vector<std::uint8_t> planes(std::max(planarBytes, std::size_t(W) * H * 3), kCanary);
  ASSERT_EQ(DecodeFrame(w.DataSize(), bytes.data(), width, height, 0, 0, 1, 0, 0, 0, 0,
                        planes.data(), 0, nullptr),
            KLY_ERR_FRAME_DATA);
  // MCU 0 covers columns 0 to 15, so sample 16 of the top row is the first one belonging to the
  // faulty MCU.
  ASSERT_NE(planes[0], kCanary);
  ASSERT_EQ(planes[16], kCanary);

  // Planar: decoded into scratch, nothing enlarged into output.
  std::vector<std::uint8_t> out(PlanarBytes(W, H, false), kCanary), scratch(planarBytes, kCanary);
  EXPECT_EQ(DecodeFrame(w.DataSize(), bytes.data(), width, height, 0, 0, 1, 0, 0, 0, 0, out.data(),
                        1, scratch.data()),
            KLY_ERR_FRAME_DATA);
  // Compares just the 768 plane bytes; planes is 2400 bytes long so that the pixel case below can
  // be compared in full.
  EXPECT_TRUE(std::equal(scratch.begin(), scratch.end(), planes.begin()));
  for (auto v : out) ASSERT_EQ(v, kCanary);

  // Pixels: decoded into output, nothing enlarged into scratch, no pixels written.
  std::vector<std::uint8_t> pixels(planes.size(), kCanary),
      scratch2(PlanarBytes(W, H, false), kCanary);
  EXPECT_EQ(DecodeFrame(w.DataSize(), bytes.data(), width, height, 0, 0, 0, 0, 0, 1, 0,
                        pixels.data(), 1, scratch2.data()),
            KLY_ERR_FRAME_DATA);
  for (auto v : scratch2) ASSERT_EQ(v, kCanary);
  // Equality over the whole buffer also shows that no pixel bytes were written behind the decoded
  // planes.
  EXPECT_EQ(pixels, planes);
}

}  // namespace
}  // namespace kly::decoder
