// The decoder against libjpeg-turbo: frames made by libjpeg-turbo's encoder, decoded by
// both. The two integer IDCTs round differently, so samples may differ by a little.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "decoder/clip_decoder.h"
#include "support/clip_frames.h"

namespace kly::decoder {
namespace {

// Measured over every size and set below (libjpeg-turbo 2.1): samples at most 1 apart,
// at most 0.19 on average; the bounds keep that with a little room for the mean.
constexpr int kMaxSampleDifference = 1;
constexpr double kMaxMeanDifference = 0.25;
// Pixels add the difference between libjpeg's rounded colour products and the camera's
// truncated ones: measured at most 4 apart, at most 0.79 on average.
constexpr int kMaxPixelDifference = 4;
constexpr double kMaxPixelMeanDifference = 1.0;

// Entry q must give the same tables as ClipQuantSets[q], which the first test checks, so the order
// of the two lists has to stay the same. The percentages are not sorted: the extremes are index 6
// (200) and index 7 (10).
constexpr int kPercent[8] = {100, 60, 40, 30, 20, 80, 200, 10};

struct Size {
  int width, height;
};
// Both dimensions are multiples of 16, so each frame is made of whole MCUs in 4:2:0 as well as
// 4:2:2.
const Size kSizes[] = {{16, 16}, {32, 16}, {48, 32}, {160, 112}, {320, 240}, {640, 480}};

// The mean is taken over absolute differences and the bias over signed ones: differences of +1 and
// -1 give mean 1 but bias 0. A bias close to the mean therefore points to a systematic offset, not
// to scattered rounding.
struct Spread {
  int max = 0;
  double mean = 0;
  double bias = 0;  // ours minus theirs
};

// Expects our samples in a and the reference in b. Only the length of a is used, so b must be at
// least as long, and a must not be empty because its size is the divisor.
Spread Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Spread s;
  long long sum = 0, bias = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    s.max = std::max(s.max, d);
    sum += d;
    bias += int(a[i]) - int(b[i]);
  }
  s.mean = double(sum) / double(a.size());
  s.bias = double(bias) / double(a.size());
  return s;
}

struct Case {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> frame;  // with the reader's slack after it
  std::int32_t size;
};

// Encodes a synthetic picture as a JPEG and strips it to the frame form the decoder reads. The
// JPEG is kept too, because libjpeg-turbo decodes that one for the reference.
Case Make(int w, int h, bool s422, int q, unsigned seed) {
  Case c;
  c.jpeg = test::EncodeClipJpeg(test::SyntheticPhoto(w, h, seed), w, h, s422, kPercent[q]);
  c.frame = test::StripToFrame(c.jpeg);
  // Taken before the five slack bytes are appended, so they don't count as frame data.
  c.size = static_cast<std::int32_t>(c.frame.size());
  c.frame.resize(c.frame.size() + 5, 0);
  return c;
}

// Compares the decoder's sets with the tables found in files written by the encoder. Each set
// holds 128 values, luma in 0..63 and chroma in 64..127. The tables don't depend on the picture,
// so the smallest frame will do. The decode tests below need this agreement, since they load the
// decoder's own set instead of the file's tables.
TEST(LibjpegOracle, ClipQuantSetsAreLibjpegsLinearScaling) {
  for (int q = 0; q < 8; ++q) {
    const auto jpeg =
        test::EncodeClipJpeg(test::SyntheticPhoto(16, 16, 1), 16, 16, false, kPercent[q]);
    const auto luma = test::FileQuantTable(jpeg, 0);
    const auto chroma = test::FileQuantTable(jpeg, 1);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(ClipQuantSets[q][i], luma[i]) << q << " " << i;
      ASSERT_EQ(ClipQuantSets[q][64 + i], chroma[i]) << q << " " << i;
    }
  }
}

TEST(LibjpegOracle, PlanarDecodeAgrees) {
  Spread worst;
  for (bool s422 : {false, true}) {
    for (const Size& sz : kSizes) {
      for (int q = 0; q < 8; ++q) {
        const Case c = Make(sz.width, sz.height, s422, q, sz.width * 31 + q);
        ASSERT_FALSE(c.frame.empty());
        const auto reference = test::ReferencePlanes(c.jpeg, sz.width, sz.height, s422);
        std::vector<std::uint8_t> ours(reference.size(), 0);
        // The tables are shared by all decodes, so each combination starts from fresh ones and
        // then loads its own pair, which kUseLoadedQuantPair tells DecodeFrame to use.
        InitDecoderTables();
        LoadQuantPair(ClipQuantSets[q]);
        ASSERT_EQ(DecodeFrame(c.size, c.frame.data(), sz.width, sz.height, kUseLoadedQuantPair,
                              s422, 1, 0, 0, 0, 0, ours.data(), 0, nullptr),
                  0)
            << sz.width << "x" << sz.height << " s422 " << s422 << " q " << q;
        const Spread s = Compare(ours, reference);
        EXPECT_LE(s.max, kMaxSampleDifference)
            << sz.width << "x" << sz.height << " s422 " << s422 << " q " << q;
        EXPECT_LE(s.mean, kMaxMeanDifference)
            << sz.width << "x" << sz.height << " s422 " << s422 << " q " << q;
        worst.max = std::max(worst.max, s.max);
        worst.mean = std::max(worst.mean, s.mean);
        // Across frames the sign is dropped, so that a strong negative bias counts as much as a
        // positive one.
        worst.bias = std::max(worst.bias, std::abs(s.bias));
      }
    }
  }
  RecordProperty("max_difference", worst.max);
  std::printf("planar: largest difference %d, largest mean %.4f, largest bias %.4f\n", worst.max,
              worst.mean, worst.bias);
}

// The clip-thumbnail mode against libjpeg-turbo's BGR output, flipped.
TEST(LibjpegOracle, ThumbnailPixelsAgree) {
  Spread worst;
  for (const Size& sz : kSizes) {
    // These stand for 100, 20, 200 and 10 percent, which includes both extremes of kPercent.
    for (int q : {0, 4, 6, 7}) {
      const Case c = Make(sz.width, sz.height, false, q, sz.height * 7 + q);
      const auto reference = test::ReferenceBgr(c.jpeg, sz.width, sz.height);
      std::vector<std::uint8_t> ours(reference.size());
      InitDecoderTables();
      LoadQuantPair(ClipQuantSets[q]);
      // The settings ask for 4:2:0 input and 3-byte pixels in BGR order, stored bottom-up with a
      // stride of exactly three bytes per pixel.
      ASSERT_EQ(DecodeFrame(c.size, c.frame.data(), sz.width, sz.height, kUseLoadedQuantPair, 0, 0,
                            0, sz.width * 3, 1, 1, ours.data(), 0, nullptr),
                0);
      std::vector<std::uint8_t> flipped(ours.size());
      const std::size_t row = std::size_t(sz.width) * 3;
      // Row 0 of the flipped copy is the last row of our output, which brings it into the top-down
      // order of the reference.
      for (int y = 0; y < sz.height; ++y) {
        std::copy_n(&ours[(sz.height - 1 - y) * row], row, &flipped[y * row]);
      }
      const Spread s = Compare(flipped, reference);
      EXPECT_LE(s.max, kMaxPixelDifference) << sz.width << "x" << sz.height << " q " << q;
      EXPECT_LE(s.mean, kMaxPixelMeanDifference) << sz.width << "x" << sz.height << " q " << q;
      worst.max = std::max(worst.max, s.max);
      worst.mean = std::max(worst.mean, s.mean);
    }
  }
  std::printf("pixels: largest difference %d, largest mean %.4f\n", worst.max, worst.mean);
}

// A real frame cut short fails, and every MCU row before the cut matches the full decode.
TEST(LibjpegOracle, TruncatedRealFrame) {
  const Case c = Make(320, 240, false, 0, 99);
  std::vector<std::uint8_t> full(320 * 240 * 3 / 2), part(full.size(), 0);
  InitDecoderTables();
  LoadQuantPair(ClipQuantSets[0]);
  ASSERT_EQ(DecodeFrame(c.size, c.frame.data(), 320, 240, kUseLoadedQuantPair, 0, 1, 0, 0, 0, 0,
                        full.data(), 0, nullptr),
            0);
  // The buffer still holds the entire frame; only the size passed is halved. The error must
  // therefore come from the decoder keeping to that size, not from bad bytes behind the cut.
  ASSERT_EQ(DecodeFrame(c.size / 2, c.frame.data(), 320, 240, kUseLoadedQuantPair, 0, 1, 0, 0, 0, 0,
                        part.data(), 0, nullptr),
            KLY_ERR_FRAME_DATA);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 320 * 16 * 3, full.begin()));
  EXPECT_TRUE(std::all_of(part.begin() + 320 * 224, part.begin() + 320 * 240,
                          [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace kly::decoder

#include "decoder/fast_paths.h"

namespace kly::decoder {
namespace {

// Real frames through every output mode: each SIMD path, forced, gives the scalar code's
// bytes.
TEST(LibjpegOracle, FastPathsMatchScalarOnRealFrames) {
  if (!FastPathsAvailable()) GTEST_SKIP() << "no SIMD path on this processor";
  // Scalar stands first because its result, at index 0, is the reference for the other two.
  const FastPath paths[] = {FastPath::kScalar, FastPath::kSse2, FastPath::kAvx2};
  for (bool s422 : {false, true}) {
    for (int q : {0, 4, 7}) {
      const int w = 160, h = 96;
      const Case c = Make(w, h, s422, q, 500 + q);
      InitDecoderTables();
      LoadQuantPair(ClipQuantSets[q]);
      for (int planar : {0, 1}) {
        for (int fourByte : {0, 1}) {
          for (int bgr : {0, 1}) {
            for (int bottomUp : {0, 1}) {
              for (std::uint8_t upscale : {0, 1}) {
                std::vector<std::uint8_t> out[3], scratch[3];
                std::uint16_t code[3] = {};
                for (int p = 0; p < 3; ++p) {
                  if (!SelectFastPath(paths[p])) continue;
                  // Room for the largest output: enlarged to 200x120 with 4-byte pixels it takes
                  // 800 * 120 = 96000 of the 122880 bytes. The fill values make a stray or missing
                  // write show up as a difference between paths, even outside the picture.
                  out[p].assign(std::size_t(w) * h * 8, 0x33);
                  scratch[p].assign(std::size_t(w) * h * 4, 0x44);
                  code[p] = DecodeFrame(c.size, c.frame.data(), w, h, kUseLoadedQuantPair, s422,
                                        planar, fourByte, 4 * w * 5 / 4, bgr, bottomUp,
                                        out[p].data(), upscale, scratch[p].data());
                }
                // Comes before the assertions because a failing ASSERT leaves the test at once,
                // and the path forced last would then stay in force for later tests.
                EnableFastPaths(true);
                ASSERT_EQ(code[0], 0);
                for (int p = 1; p < 3; ++p) {
                  // An unavailable path was skipped above, so its buffers are empty and must not
                  // be compared.
                  if (!FastPathAvailable(paths[p])) continue;
                  ASSERT_EQ(code[p], 0);
                  ASSERT_TRUE(out[0] == out[p]) << "path " << p << " " << s422 << q << planar
                                                << fourByte << bgr << bottomUp << int(upscale);
                  ASSERT_TRUE(scratch[0] == scratch[p]) << "path " << p;
                }
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kly::decoder
