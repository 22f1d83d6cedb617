// KLY_GetThumbnail for pictures through the emulated camera: the stored 4:2:2 copy as a
// bottom-up BGR bitmap, scaled when the resolution code says so, cached, traced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <random>

#include "api/library_state.h"
#include "builder/picture_placement.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "thumbs/scale_image.h"
#include "thumbs/thumbnail_cache.h"
#include "thumbs/ycbcr422_to_bgr.h"

namespace kly {
namespace {

using test::HostBlock;

// 54 header bytes plus 80 x 60 pixels of 3 bytes. A row is 240 bytes, already a multiple of 4, so
// it needs no padding.
constexpr std::size_t kBitmap = 14454;

// An image of uniform blocks, so that the camera's one-eighth copy (8 x 8 averages,
// chroma shared by pairs) and the 2 x 2 averaging of the scaler keep each block's colour.
sim::RgbImage Blocks(int width, int height, int bw, int bh, std::uint32_t seed) {
  sim::RgbImage image = sim::MakeRgbImage(width, height);
  std::mt19937 rng(seed);
  // The extra column and row hold the colours of partial blocks at the right and bottom edges when
  // the size is not a multiple of the block.
  std::vector<std::uint8_t> colours((width / bw + 1) * (height / bh + 1) * 3);
  // Values run from 32 to 223, which keeps them clear of both ends of the byte range.
  for (auto& c : colours) c = static_cast<std::uint8_t>(32 + rng() % 192);  // no clamping
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::memcpy(image.At(x, y), &colours[((y / bh) * (width / bw + 1) + x / bw) * 3], 3);
  return image;
}

// Fixture with two ways to judge a bitmap: against the camera's stored copy, byte for byte, and
// against the source image within a tolerance. The first pins the arithmetic, the second catches
// swapped channels or a flipped image.
class PictureThumbnailTest : public test::CameraTest {
 protected:
  void Add(const sim::RgbImage& image, const sim::PictureOptions& options,
           sim::StoredPicture* stored = nullptr) {
    std::string error;
    ASSERT_TRUE(sim::AddPicture(camera.memory(), image, options, &error, nullptr, stored)) << error;
  }
  void OpenAndLoad() {
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }
  // The stored copy of record k as the library's converter makes it (bottom row first).
  std::vector<std::uint8_t> StoredPixels(std::uint32_t k) {
    const std::uint8_t* rec = camera.memory().Record(k);
    // The record's size bytes count 16 pixels and the copy is one eighth of the picture, hence the
    // factor 2: 40 and 30 give 80 x 60.
    const std::uint32_t tw = 2 * rec[8], th = 2 * rec[9];
    const std::uint8_t* samples =
        camera.memory().bytes().data() + static_cast<std::size_t>(rec[3] | (rec[4] << 8u)) * 256;
    std::vector<std::uint8_t> px(tw * th * 3);
    // 4:2:2 takes 2 bytes a pixel, so 80 x 60 is 9600 bytes in and 14400 out. Since this is the
    // library's own converter, comparing with its result cannot reveal a conversion error;
    // ExpectLooksLike covers that.
    EXPECT_TRUE(ConvertYCbCr422ToBgr(samples, tw * th * 2, tw, th, px.data(), px.size()));
    return px;
  }
  // Every pixel of the bitmap within `tolerance` of the source image's colour at the
  // matching place (image rows top first, bitmap rows bottom first, BGR).
  void ExpectLooksLike(const std::vector<std::uint8_t>& bmp, const sim::RgbImage& image,
                       int tolerance) {
    int worst = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        // The added width / 160 and height / 120 are half a bitmap pixel, so the sample is taken
        // at the centre. For 640 x 480, bitmap pixel x reads source column 8x + 4.
        const std::uint8_t* want = image.At(x * image.width / 80 + image.width / 160,
                                            (59 - y) * image.height / 60 + image.height / 120);
        const std::uint8_t* got = &bmp[54 + (y * 80 + x) * 3];
        // The bitmap is BGR and the image RGB, so channel c is compared with 2 - c.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[2 - c]));
      }
    EXPECT_LE(worst, tolerance);
  }
  std::size_t Transfers() {
    std::size_t n = 0;
    // Counts bulk reads and 27A1=02 writes alike. A line adds at most one, and zero means that
    // neither was seen.
    for (const std::string& l : Requests()) n += l.rfind("B ", 0) == 0 || l == "W 27A1=02";
    return n;
  }
  // Returns the block even when a failure is expected, so callers that want the bitmap must have
  // asked for KLY_OK.
  std::vector<std::uint8_t> Thumbnail(std::int32_t n, std::int32_t expect = KLY_OK) {
    HostBlock block(kBitmap);
    EXPECT_EQ(KLY_GetThumbnail(n, block.handle()), expect);
    return block.Bytes();
  }
};

TEST_F(PictureThumbnailTest, BitmapHeaderBytes) {
  Add(Blocks(640, 480, 16, 8, 1), {640, 480, 0, sim::kResolutionVga});
  OpenAndLoad();
  const std::vector<std::uint8_t> bmp = Thumbnail(1);
  // The sizes are little-endian: 0x3876 is 14454 for the whole file and 0x3840 is 14400 for the
  // pixels.
  const std::uint8_t header[54] = {'B',  'M',  0x76, 0x38, 0,  0,        // file size 14454
                                   0,    0,    0,    0,                  // reserved
                                   54,   0,    0,    0,                  // pixel offset
                                   40,   0,    0,    0,                  // info header
                                   80,   0,    0,    0,    60, 0, 0, 0,  // 80 x 60, bottom-up
                                   1,    0,    24,   0,                  // planes, bits
                                   0,    0,    0,    0,                  // uncompressed
                                   0x40, 0x38, 0,    0,                  // 14400 bytes of pixels
                                   96,   0,    0,    0,    96, 0, 0, 0,  // resolutions exactly 96
                                   0,    0,    0,    0,    0,  0, 0, 0};
  EXPECT_EQ(std::memcmp(bmp.data(), header, 54), 0);
}

TEST_F(PictureThumbnailTest, VgaCodeTwoIsTheStoredCopyUnscaled) {
  // A 16 x 8 block becomes 2 x 1 in the one-eighth copy, just the pair of pixels that shares its
  // chroma, so colours do not mix.
  const sim::RgbImage image = Blocks(640, 480, 16, 8, 2);
  Add(image, {640, 480, 3, sim::kResolutionVga});
  OpenAndLoad();
  const std::vector<std::uint8_t> bmp = Thumbnail(1);
  const std::vector<std::uint8_t> stored = StoredPixels(1);
  ASSERT_EQ(stored.size(), 14400u);
  // Both sides start with the bottom row and have the same size, so the pixels can be compared
  // without reordering.
  EXPECT_EQ(std::memcmp(bmp.data() + 54, stored.data(), 14400), 0);
  ExpectLooksLike(bmp, image, 2);
}

TEST_F(PictureThumbnailTest, LargeCodesZeroAndOneAreScaledFrom160x120) {
  // Blocks of 32 x 16 shrink to 4 x 2 in the stored copy and to 2 x 1 after scaling, so the
  // averaging stays inside one colour.
  const sim::RgbImage image = Blocks(1280, 960, 32, 16, 3);
  Add(image, {1280, 960, 1, sim::kResolutionScaled});
  Add(image, {1280, 960, 5, sim::kResolutionLarge});
  OpenAndLoad();
  for (std::int32_t n : {1, 2}) {
    const std::vector<std::uint8_t> bmp = Thumbnail(n);
    const std::vector<std::uint8_t> stored = StoredPixels(n);
    ASSERT_EQ(stored.size(), 160u * 120 * 3);
    // Each bitmap pixel is the 2 x 2 average of the stored copy, rows first.
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x)
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int sx, int sy) { return int{stored[(sy * 160 + sx) * 3 + c]}; };
          // The order of the divisions matters, as each one truncates. Rows 1, 0 and 1, 2 average
          // to 0 and 1 and then to 0, whereas dividing the sum 4 by four would give 1.
          const int want = ((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y)) / 2 +
                            (at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 2) /
                           2;
          ASSERT_EQ(bmp[54 + (y * 80 + x) * 3 + c], want) << n << ": " << x << "," << y;
        }
    ExpectLooksLike(bmp, image, 2);
  }
}

TEST_F(PictureThumbnailTest, SmallPictureIsStretched) {
  // The stored copy is 40 x 30, smaller than the bitmap. With one colour the result does not
  // depend on how the scaler fills the gaps.
  const sim::RgbImage image = Blocks(320, 240, 320, 240, 4);  // one colour
  Add(image, {320, 240, 0, sim::kResolutionScaled});
  OpenAndLoad();
  ExpectLooksLike(Thumbnail(1), image, 2);
}

TEST_F(PictureThumbnailTest, SecondRequestComesFromTheCacheWithoutATransfer) {
  Add(Blocks(640, 480, 16, 8, 5), {640, 480, 0, sim::kResolutionVga});
  OpenAndLoad();
  ClearTranscript();
  const std::vector<std::uint8_t> first = Thumbnail(1);
  // Shows that Transfers does see the work of an uncached request; otherwise the zero expected
  // below would mean little.
  EXPECT_GT(Transfers(), 0u);
  EXPECT_TRUE(IsCached(1));
  const std::string file = std::string(CacheFolderPath()) + "/Thumb1.bmp";
  // The cache file is the complete bitmap, header included, identical to what the caller received.
  EXPECT_EQ(test::ReadWholeFile(file), first);

  ClearTranscript();
  const std::vector<std::uint8_t> second = Thumbnail(1);
  EXPECT_EQ(Transfers(), 0u);
  EXPECT_EQ(second, first);
}

// A picture's thumbnail is made in working blocks of its own; what decodes or reads
// into the WorkBuffer is refused until KLY_Open provides one.
TEST_F(PictureThumbnailTest, PictureWorksWithoutOpenWhileClipAndDownloadsAreRefused) {
  // Replaces the whole camera memory, so it has to happen before the table is loaded from it.
  camera.memory() = test::SampleCameraMemory();
  StorageMediaInfo media{};
  ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  std::int32_t picture = 0, clip = 0;
  for (std::int32_t n = 1; n <= media.fileCount; ++n) {
    FileInfo info{};
    ASSERT_EQ(KLY_GetFileInfo(n, &info), KLY_OK);
    (info.kind == kKindPicture ? picture : clip) = n;
  }
  ASSERT_GT(picture, 0);
  ASSERT_GT(clip, 0);

  ClearTranscript();
  const std::vector<std::uint8_t> unopened = Thumbnail(picture);
  EXPECT_GT(Transfers(), 0u);
  HostBlock block(4 << 20);
  block.Fill(0xAA);
  const std::string avi = os.tempPath + "clip.avi";
  for (const auto& [what, result] :
       {std::pair{"clip thumbnail", KLY_GetThumbnail(clip, block.handle())},
        std::pair{"picture download", KLY_GetImage(picture, block.handle())},
        std::pair{"clip download", KLY_GetAVIFile(clip, avi.c_str())}}) {
    EXPECT_EQ(result, KLY_ERR_FAIL) << what;
  }
  EXPECT_TRUE(block.AllEqual(0xAA));
  EXPECT_FALSE(std::filesystem::exists(avi));
  ExpectClosedAndUnlocked();

  ASSERT_EQ(KLY_Open(), KLY_OK);
  // The same picture must give the same bitmap with and without a WorkBuffer.
  EXPECT_EQ(Thumbnail(picture), unopened);
  EXPECT_EQ(KLY_GetThumbnail(clip, block.handle()), KLY_OK);
}

TEST_F(PictureThumbnailTest, TraceLinesOkAndFail) {
  Add(Blocks(640, 480, 16, 8, 6), {640, 480, 0, sim::kResolutionVga});
  Add(Blocks(640, 480, 16, 8, 6), {640, 480, 0, sim::kResolutionVga});
  // The two pictures are otherwise the same, so the changed resolution code alone makes the second
  // request fail.
  camera.memory().Record(2)[40] = 3;  // no thumbnail defined
  OpenAndLoad();
  os.viewerPresent = true;
  // Cleared after loading, because the complete list of messages is compared below.
  os.trace.clear();
  Thumbnail(1);
  Thumbnail(2, KLY_ERR_FAIL);
  std::vector<std::string> lines;
  for (const test::TraceMessage& m : os.trace) lines.push_back(m.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "into - KLY_GetThumbnail 1", "return OK - KLY_GetThumbnail 1",
                       "into - KLY_GetThumbnail 2", "return FAIL - KLY_GetThumbnail 2"}));
  ExpectClosedAndUnlocked();

  os.trace.clear();
  // Closing drops the table. The trace was cleared before this call, so the single message
  // expected below also means that KLY_Close traces nothing.
  KLY_Close();
  Thumbnail(1, KLY_ERR_FAIL);  // no table: the entry line only
  ASSERT_EQ(os.trace.size(), 1u);
  EXPECT_EQ(os.trace[0].text, "into - KLY_GetThumbnail 1");
}

TEST_F(PictureThumbnailTest, RefusalsWriteNeitherTheBlockNorTheCache) {
  const sim::RgbImage vga = Blocks(640, 480, 16, 8, 7);
  Add(vga, {640, 480, 0, sim::kResolutionVga});  // 1: code 3
  Add(Blocks(1280, 960, 32, 16, 8),
      {1280, 960, 0, sim::kResolutionScaled});                          // 2: code 2, 160 x 120
  Add(Blocks(16, 16, 16, 16, 9), {16, 16, 0, sim::kResolutionScaled});  // 3: 2 x 2 stored
  Add(vga, {640, 480, 0, sim::kResolutionVga});                         // 4: fine
  // Overwrites the code after the picture has been placed, so the stored copy stays valid and the
  // code alone is wrong.
  camera.memory().Record(1)[40] = 3;
  // Code 2 takes the copy unscaled, which fits 80 x 60 but not the 160 x 120 stored here.
  camera.memory().Record(2)[40] = 2;

  OpenAndLoad();
  HostBlock block(kBitmap);
  block.Fill(0xAA);
  for (std::int32_t n : {1, 2, 3}) {
    EXPECT_EQ(KLY_GetThumbnail(n, block.handle()), KLY_ERR_FAIL) << n;
    // Each refusal closes the connection, so the next round also shows that a call can reconnect
    // by itself.
    ExpectClosedAndUnlocked();
    EXPECT_TRUE(block.AllEqual(0xAA)) << n;
    EXPECT_FALSE(IsCached(n)) << n;
  }
  // One byte too small for the bitmap. The picture itself is fine, yet it must not enter the
  // cache, as the later success with a full block confirms.
  HostBlock small(kBitmap - 1);
  small.Fill(0xAA);
  EXPECT_EQ(KLY_GetThumbnail(4, small.handle()), KLY_ERR_FAIL);
  EXPECT_TRUE(small.AllEqual(0xAA));
  EXPECT_FALSE(IsCached(4));
  EXPECT_EQ(KLY_GetThumbnail(4, block.handle()), KLY_OK);
  EXPECT_TRUE(IsCached(4));
}

TEST_F(PictureThumbnailTest, FaultSweepLeavesTheBlockAndTheCacheUntouched) {
  Add(Blocks(1280, 960, 32, 16, 10), {1280, 960, 0, sim::kResolutionScaled});
  OpenAndLoad();
  HostBlock block(kBitmap);
  const std::vector<std::uint8_t> good = Thumbnail(1);
  // Taken after a complete good call, so memory held by the library and the connection is part of
  // the baseline and just a leak of the swept calls shows.
  const int blocksBefore = os.liveBlocks;
  const int heapBefore = os.liveHeap;
  for (const test::TestPlatform::NamedPlan& named : os.Plans()) {
    test::FaultPlan* plan = named.plan;
    std::int32_t result = KLY_OK;
    const std::uint32_t points = test::SweepFaults(
        *plan,
        [&] {
          if (!ConnectionOpen()) ASSERT_EQ(OpenConnection(), KLY_OK);
          // The good run and successful points leave the bitmap in the cache. Without this the
          // next call would be answered from there and miss the transfers to be failed.
          ForgetCachedThumbnail(1);
          block.Fill(0xAA);
        },
        [&] { result = KLY_GetThumbnail(1, block.handle()); },
        [&](std::uint32_t k) {
          if (result == KLY_OK) {
            EXPECT_TRUE(block.Bytes() == good) << "point " << k;
          } else {
            EXPECT_EQ(result, KLY_ERR_FAIL) << "point " << k;
            EXPECT_TRUE(block.AllEqual(0xAA)) << "point " << k;
            // A failed call must not leave a cache entry, or the next request would be served from
            // it.
            EXPECT_FALSE(IsCached(1)) << "point " << k;
            ExpectClosedAndUnlocked();
            // The failure closed the connection and released its memory. It is reopened before the
            // counts are compared, as the baseline was taken with an open connection.
            ASSERT_EQ(OpenConnection(), KLY_OK);  // the connection's own memory comes back
          }
          // Nothing of the call's working memory is left behind.
          EXPECT_EQ(os.liveBlocks, blocksBefore) << "point " << k;
          EXPECT_EQ(os.liveHeap, heapBefore) << "point " << k;
        });
    EXPECT_GT(points, 0u);
  }
}

}  // namespace
}  // namespace kly
