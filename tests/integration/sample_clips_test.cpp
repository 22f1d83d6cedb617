// The sample camera's clips through the library: every AVI walked by the test's own RIFF
// reader, its frames equal to the frames the builder coded, and every clip thumbnail
// close to libjpeg-turbo's decode of the same first frame.
#include "builder/sample_clips.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/camera_fixture.h"
#include "support/clip_frames.h"
#include "support/host_block.h"
#include "support/riff_reader.h"
#include "thumbs/scale_image.h"

namespace kly {
namespace {

// Both tests rebuild the expected result from the builder's sample list and compare it with what
// the library delivers. SetUp collects the clips in ascending file number, and the tests pair
// clips[c] with sample[c], so the camera must hold its clips in the order of that list.
class SampleClipsTest : public test::CameraTest {
 protected:
  void SetUp() override {
    camera.memory() = test::SampleCameraMemory();
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    for (std::int32_t n = 1; n <= media.fileCount; ++n) {
      FileInfo info{};
      ASSERT_EQ(KLY_GetFileInfo(n, &info), KLY_OK);
      if (info.kind == 2) clips.push_back(n);
    }
  }
  std::vector<std::int32_t> clips;
};

TEST_F(SampleClipsTest, EveryAviWalksAndHoldsTheBuildersFrames) {
  const auto& sample = sim::SampleClips();
  ASSERT_EQ(clips.size(), sample.size());
  bool continued = false;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    SCOPED_TRACE("clip " + std::to_string(clips[c]));
    const sim::SampleClip& s = sample[c];
    const std::string path = os.tempPath + "sample.avi";
    // Cleared for each clip so that the write-size check at the end of the loop sees this export
    // only.
    os.writeSizes.clear();
    ASSERT_EQ(KLY_GetAVIFile(clips[c], path.c_str()), KLY_OK);
    const auto b = test::ReadWholeFile(path);
    const test::AviFile f = test::ReadAviFile(b);
    ASSERT_TRUE(f.ok) << f.error;
    const std::uint32_t w = s.layout.widthUnits * 16u, h = s.layout.heightUnits * 16u;
    const auto n = static_cast<std::uint32_t>(s.frames);
    // A RIFF size leaves out the chunk's own 8-byte header.
    EXPECT_EQ(f.riffSize + 8, b.size());
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    EXPECT_EQ(f.totalFrames, n);
    // AVI gives frames per second as rate / scale: 30 frames over 2000 ms give 30000 / 2000 = 15.
    EXPECT_EQ(f.scale, s.layout.durationMs);
    EXPECT_EQ(f.rate, n * 1000);
    ASSERT_EQ(f.frames.size(), n);
    ASSERT_EQ(f.index.size(), n);
    continued = continued || n > 68;
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto& fr = f.frames[k];
      EXPECT_EQ(f.index[k].offset, fr.chunkOffset) << k;
      EXPECT_EQ(test::RiffFourCc(b, f.index[k].offset), "00db") << k;
      EXPECT_EQ(f.index[k].size, fr.size) << k;
      // The scan data begins 14 bytes into the frame and must fall on a 512-byte boundary, so the
      // frame itself starts at 498 modulo 512.
      EXPECT_EQ((fr.dataOffset + 14) % 512, 0u) << k;
      EXPECT_EQ(b[fr.dataOffset + 6], s.layout.quantByte & 7) << k;
      // Coding animation frame k again with the same low three bits of quantByte must reproduce
      // the scan data byte for byte.
      const auto frame = sim::ScanDataOf(
          sim::EncodeClipJpeg(sim::AnimationFrame(static_cast<int>(w), static_cast<int>(h),
                                                  static_cast<int>(k), s.frames),
                              s.layout.quantByte & 7));
      // The chunk may be longer than its 14 bytes and scan data; this bound keeps the comparison
      // below inside it.
      ASSERT_LE(frame.size() + 14, fr.size) << k;
      ASSERT_EQ(0, std::memcmp(b.data() + fr.dataOffset + 14, frame.data(), frame.size()))
          << "frame " << k;
    }
    // The last two writes may have any size. Adding 2 to i, rather than subtracting from the
    // unsigned size, avoids wrapping when there are fewer than two.
    for (std::size_t i = 0; i + 2 < os.writeSizes.size(); ++i)
      EXPECT_EQ(os.writeSizes[i] % 512, 0u);
  }
  EXPECT_TRUE(continued) << "no sample clip needs continuation records";
}

TEST_F(SampleClipsTest, ThumbnailsAgreeWithLibjpeg) {
  const auto& sample = sim::SampleClips();
  ASSERT_EQ(clips.size(), sample.size());
  for (std::size_t c = 0; c < clips.size(); ++c) {
    SCOPED_TRACE("clip " + std::to_string(clips[c]));
    const sim::SampleClip& s = sample[c];
    const int w = s.layout.widthUnits * 16, h = s.layout.heightUnits * 16;
    // 54 header bytes plus 80 * 60 * 3 = 14400 pixel bytes.
    test::HostBlock block(14454);
    ASSERT_EQ(KLY_GetThumbnail(clips[c], block.handle()), KLY_OK);
    int fw = 0, fh = 0;
    // Bottom-up BGR matches the row and byte order of the bitmap, so the pixels compare index by
    // index.
    const auto bgr = test::ReferenceBgrBottomUp(
        sim::EncodeClipJpeg(sim::AnimationFrame(w, h, 0, s.frames), s.layout.quantByte & 7), &fw,
        &fh);
    std::vector<std::uint8_t> expect(14400);
    ASSERT_EQ(ScaleImage(w, h, bgr.data(), 80, 60, expect.data()), 0);
    const auto got = block.Bytes();
    int worst = 0;
    // The bytes are promoted to int before subtracting, so 10 - 12 counts as a difference of 2.
    for (std::size_t i = 0; i < expect.size(); ++i)
      worst = std::max(worst, std::abs(got[54 + i] - expect[i]));
    EXPECT_LE(worst, 4);  // the decoder's pixel bound against libjpeg
  }
}

}  // namespace
}  // namespace kly
