// The picture half of the camera image builder: what lands in camera memory and where.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "builder/picture_encoder.h"
#include "builder/picture_placement.h"
#include "builder/sample_camera.h"
#include "builder/scene.h"
#include "builder/snap_hook.h"
#include "byte_order.h"
#include "support/jpeg_decode.h"
#include "thumbs/picture_quant_sets.h"

namespace kly::sim {
namespace {

TEST(PictureEncoder, LibjpegWritesBaseline422WithThePictureTablesAndTheScanIsUnstuffed) {
  const RgbImage scene = RenderScene(320, 240, 9);
  for (std::uint8_t q : {0, 5, 7}) {
    CameraPicture p;
    std::string error;
    ASSERT_TRUE(EncodeCameraPicture(scene, q, kResolutionScaled, &p, &error)) << error;
    const test::DecodedJpeg d = test::DecodeJpeg(p.jpeg.data(), p.jpeg.size());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.baseline);
    EXPECT_EQ(d.hSampY, 2);
    EXPECT_EQ(d.vSampY, 1);
    EXPECT_EQ(d.lumaQuant[8], PictureQuantSets[q][2]);  // natural 8 is zig-zag 2
    EXPECT_EQ(d.chromaQuant[0], PictureQuantSets[q][64]);
    // Restuffing the scan gives back the file's scan segment byte for byte.
    std::vector<std::uint8_t> stuffed;
    for (std::uint8_t b : p.scan) {
      stuffed.push_back(b);
      if (b == 0xFF) stuffed.push_back(0);
    }
    ASSERT_GE(p.jpeg.size(), stuffed.size() + 2);
    EXPECT_EQ(std::memcmp(p.jpeg.data() + p.jpeg.size() - 2 - stuffed.size(), stuffed.data(),
                          stuffed.size()),
              0);
    EXPECT_EQ(p.jpeg[p.jpeg.size() - 2 - stuffed.size() - 14], 0xFF);  // the SOS right before
    EXPECT_EQ(p.jpeg[p.jpeg.size() - 2 - stuffed.size() - 13], 0xDA);
  }
}

TEST(PictureEncoder, StoredThumbnailIsSignedPacked422OfEightByEightAverages) {
  RgbImage image = MakeRgbImage(32, 16);  // thumbnail 4 x 2
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = image.At(x, y);
      p[0] = x < 8 ? 255 : 0;  // first thumbnail pixel red, the rest black or white
      p[1] = 0;
      p[2] = 0;
      if (x >= 16) p[0] = p[1] = p[2] = 255;
    }
  const std::vector<std::uint8_t> t = MakeStoredThumbnail(image);
  ASSERT_EQ(t.size(), 4u * 2 * 2);
  // Red: Y 76.2, black Y 0; chroma of the pair averaged: Cb -43.03 / 2, Cr 127.5 / 2.
  EXPECT_EQ(static_cast<std::int8_t>(t[0]), 76 - 128);
  EXPECT_EQ(static_cast<std::int8_t>(t[1]), -128);
  EXPECT_EQ(static_cast<std::int8_t>(t[2]), -22);  // -43.03 / 2, rounded
  EXPECT_EQ(static_cast<std::int8_t>(t[3]), 64);
  // White pair: Y 255 stored as 127, no colour.
  EXPECT_EQ(static_cast<std::int8_t>(t[4]), 127);
  EXPECT_EQ(static_cast<std::int8_t>(t[5]), 127);
  EXPECT_EQ(t[6], 0);
  EXPECT_EQ(t[7], 0);
  EXPECT_EQ(std::memcmp(t.data(), t.data() + 8, 8), 0);  // the second row is the same
}

TEST(PicturePlacement, DataAtTheFreeBlockThumbnailBehindItRecordDescribesBoth) {
  CameraMemory memory;
  std::string error;
  CameraPicture first, second;
  StoredPicture a, b;
  ASSERT_TRUE(AddPicture(memory, RenderScene(640, 480, 1), {640, 480, 0x5, kResolutionVga}, &error,
                         &first, &a))
      << error;
  ASSERT_TRUE(AddPicture(memory, RenderScene(700, 500, 2), {1280, 960, 1, kResolutionLarge}, &error,
                         &second, &b))
      << error;
  EXPECT_EQ(a.record, 1u);
  EXPECT_EQ(a.startBlock, 0x2800u);
  EXPECT_EQ(a.blocks, (first.scan.size() + 255) / 256);
  EXPECT_EQ(a.thumbBlock, a.startBlock + a.blocks);
  EXPECT_EQ(b.startBlock, a.startBlock + a.blocks + 160);  // the free-space rule
  EXPECT_EQ(memory.NextFreeBlock(), b.startBlock + b.blocks + 160);
  EXPECT_EQ(memory.FileCount(), 2u);

  const std::uint8_t* rec = memory.Record(2);
  EXPECT_EQ(rec[0], 0x00);
  EXPECT_EQ(LoadLe16(rec + 1), b.startBlock);
  EXPECT_EQ(LoadLe16(rec + 3), b.thumbBlock);
  EXPECT_EQ(LoadLe16(rec + 5), b.blocks);
  EXPECT_EQ(rec[7], 1);
  EXPECT_EQ(rec[8], 80);
  EXPECT_EQ(rec[9], 60);
  EXPECT_EQ(LoadLe24(rec + 11), second.scan.size());
  EXPECT_EQ(rec[40], kResolutionLarge);
  EXPECT_EQ(memory.Record(1)[7], 5);

  const std::uint8_t* bytes = memory.bytes().data();
  EXPECT_EQ(std::memcmp(bytes + b.startBlock * 256, second.scan.data(), second.scan.size()), 0);
  ASSERT_EQ(second.thumbnail.size(), 160u * 120 * 2);
  EXPECT_LE(second.thumbnail.size(), 160u * 256);  // inside the reserve
  EXPECT_EQ(
      std::memcmp(bytes + b.thumbBlock * 256, second.thumbnail.data(), second.thumbnail.size()), 0);
}

TEST(PicturePlacement, RefusesWhatTheCameraCannotHoldAndLeavesMemoryAlone) {
  CameraMemory memory;
  std::string error;
  const RgbImage scene = RenderScene(64, 48, 3);
  // Code 2 is for 640 x 480 only; sizes are multiples of 16; 1600 x 1200 would need a
  // thumbnail of 60000 bytes, more than the 160-block reserve.
  EXPECT_FALSE(AddPicture(memory, scene, {320, 240, 0, kResolutionVga}, &error));
  EXPECT_FALSE(AddPicture(memory, scene, {100, 80, 0, kResolutionScaled}, &error));
  EXPECT_FALSE(AddPicture(memory, scene, {1600, 1200, 0, kResolutionScaled}, &error));
  EXPECT_FALSE(AddPicture(memory, scene, {64, 48, 0, 3}, &error));
  EXPECT_EQ(memory.RecordCount(), 0u);

  // Fill the camera with one big picture until it does not fit.
  CameraPicture big;
  ASSERT_TRUE(EncodeCameraPicture(RenderScene(1280, 960, 4), 7, kResolutionLarge, &big, &error));
  int stored = 0;
  while (StorePicture(memory, big, nullptr, &error)) ++stored;
  EXPECT_GT(stored, 3);
  EXPECT_EQ(error, "the camera's memory is full");
  const std::vector<std::uint8_t> before = memory.bytes();
  EXPECT_FALSE(StorePicture(memory, big, nullptr, &error));
  EXPECT_EQ(memory.bytes(), before);
  EXPECT_LE(std::size_t{memory.NextFreeBlock()} * 256, memory.DirectoryFloor());
}

TEST(SampleCamera, EightPicturesOfEveryQuantIndexAndAllResolutionCodes) {
  CameraMemory memory;
  std::string error;
  ASSERT_TRUE(BuildSampleCamera(memory, &error)) << error;
  ASSERT_GE(memory.FileCount(), 5u);
  std::set<int> indices, codes, sizes;
  for (std::uint32_t k = 1; k <= memory.RecordCount(); ++k) {
    const std::uint8_t* rec = memory.Record(k);
    if (rec[0] != kRecordPicture) continue;
    indices.insert(rec[7] & 7);
    codes.insert(rec[40]);
    sizes.insert(rec[8] * 1000 + rec[9]);
  }
  EXPECT_EQ(indices.size(), 8u);
  EXPECT_EQ(codes, (std::set<int>{0, 1, 2}));
  EXPECT_GE(sizes.size(), 5u);
  // The same every time: the build's sample camera does not depend on the run.
  CameraMemory again;
  ASSERT_TRUE(BuildSampleCamera(again, &error));
  EXPECT_EQ(again.bytes(), memory.bytes());
}

TEST(SnapHook, EachSnapIsANewPictureBehindTheLast) {
  CameraMemory memory;
  auto snap = MakeSnapHook();
  ASSERT_TRUE(snap(memory));
  ASSERT_TRUE(snap(memory));
  ASSERT_EQ(memory.FileCount(), 2u);
  const std::uint8_t* r1 = memory.Record(1);
  const std::uint8_t* r2 = memory.Record(2);
  EXPECT_EQ(LoadLe16(r2 + 1), LoadLe16(r1 + 1) + LoadLe16(r1 + 5) + 160);
  EXPECT_NE(std::memcmp(memory.bytes().data() + LoadLe16(r1 + 1) * 256,
                        memory.bytes().data() + LoadLe16(r2 + 1) * 256, 256),
            0);
}

}  // namespace
}  // namespace kly::sim
