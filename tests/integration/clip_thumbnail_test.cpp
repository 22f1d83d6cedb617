// KLY_GetThumbnail for clips through the emulated camera: the first frame decoded by our
// decoder, scaled, delivered and cached. The oracle is libjpeg-turbo's decode of the
// JPEG the builder encoded for that frame (chroma replicated, as the camera's decoder
// does), turned bottom-up BGR and scaled by the same ScaleImage.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/directory_record.h"
#include "builder/clip_builder.h"
#include "byte_order.h"
#include "device/device_connection.h"
#include "platform/delegating_platform.h"
#include "support/camera_fixture.h"
#include "support/clip_frames.h"
#include "support/host_block.h"
#include "thumbs/scale_image.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

// The decoder's pixel bound against libjpeg: both use an integer IDCT but round
// differently there and in the colour conversion (at most 4 apart, 1.0 on average).
// Scaling averages pixels and can only narrow it.
constexpr int kDecoderBound = 4;
constexpr double kDecoderMeanBound = 1.0;

std::vector<std::uint8_t> OracleThumbnail(const std::vector<std::uint8_t>& jpeg) {
  int w = 0, h = 0;
  const auto bgr = test::ReferenceBgrBottomUp(jpeg, &w, &h);
  std::vector<std::uint8_t> out(80 * 60 * 3);
  EXPECT_EQ(ScaleImage(w, h, bgr.data(), 80, 60, out.data()), 0);
  return out;
}

int MaxDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  int worst = 0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

double MeanDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  long long sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::abs(a[i] - b[i]);
  return static_cast<double>(sum) / static_cast<double>(n);
}

// Notes the size of every block allocated.
class AllocationProbe : public DelegatingPlatform {
 public:
  explicit AllocationProbe(test::TestPlatform& os)
      : DelegatingPlatform(static_cast<Platform&>(os)) {}
  std::vector<std::size_t> sizes;
  MemHandle GlobalAllocZeroed(std::size_t bytes) override {
    sizes.push_back(bytes);
    return inner().GlobalAllocZeroed(bytes);
  }
};

class ClipThumbnailTest : public test::CameraTest {
 protected:
  ClipThumbnailTest() : probe(os) { SetPlatform(&probe); }
  ~ClipThumbnailTest() override { SetPlatform(&os); }
  AllocationProbe probe;

  void OpenCamera() {
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }
  int Transfers() const {
    int n = 0;
    for (const std::string& r : Requests()) n += r == "W 27A1=02";
    return n;
  }
  // The clip's frames as images, so that the test knows each frame's JPEG.
  sim::BuiltClip AddClip(const sim::ClipLayout& layout, int frames,
                         std::vector<std::uint8_t>* firstJpeg) {
    std::vector<sim::RgbImage> images;
    for (int i = 0; i < frames; ++i)
      images.push_back(
          sim::AnimationFrame(layout.widthUnits * 16, layout.heightUnits * 16, i, frames));
    *firstJpeg = sim::EncodeClipJpeg(images[0], layout.quantByte & 7);
    return sim::AddClip(camera.memory(), layout, images);
  }
  std::int32_t Thumbnail(std::int32_t n, test::HostBlock& block) {
    camera.ClearTranscript();
    probe.sizes.clear();
    return KLY_GetThumbnail(n, block.handle());
  }
  void ExpectBitmapHeader(const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(LoadLe32(b.data() + 2), 14454u);
    EXPECT_EQ(LoadLe32(b.data() + 18), 80u);
    EXPECT_EQ(LoadLe32(b.data() + 22), 60u);
  }
};

TEST_F(ClipThumbnailTest, FramesOfThreeSizesAgainstLibjpeg) {
  struct Size {
    int wu, hu;
    std::size_t frameBlock;
  };
  const Size sizes[] = {
      {20, 15, 230454}, {10, 8, (160 * 128 + 18) * 3}, {5, 4, (80 * 64 + 18) * 3}};
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (const Size& s : sizes) {
    jpegs.emplace_back();
    AddClip({.widthUnits = s.wu, .heightUnits = s.hu, .quantByte = 1}, 3, &jpegs.back());
  }
  OpenCamera();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    test::HostBlock block(14454);
    ASSERT_EQ(Thumbnail(i + 1, block), KLY_OK);
    EXPECT_EQ(Transfers(), 1);
    EXPECT_NE(std::find(probe.sizes.begin(), probe.sizes.end(), sizes[i].frameBlock),
              probe.sizes.end())
        << "no frame block of " << sizes[i].frameBlock << " bytes";
    const auto b = block.Bytes();
    ExpectBitmapHeader(b);
    const auto oracle = OracleThumbnail(jpegs[i]);
    const int diff = MaxDifference(b.data() + 54, oracle.data(), oracle.size());
    EXPECT_LE(diff, kDecoderBound);
    EXPECT_LE(MeanDifference(b.data() + 54, oracle.data(), oracle.size()), kDecoderMeanBound);
    RecordProperty("maxDifference" + std::to_string(i), diff);
    EXPECT_TRUE(IsCached(i + 1));
  }
}

TEST_F(ClipThumbnailTest, EightyBySixtyFourKeepsTheBottomSixtyRows) {
  std::vector<std::uint8_t> jpeg;
  AddClip({.widthUnits = 5, .heightUnits = 4}, 2, &jpeg);
  OpenCamera();
  test::HostBlock block(14454);
  ASSERT_EQ(Thumbnail(1, block), KLY_OK);
  int w = 0, h = 0;
  const auto full = test::ReferenceBgrBottomUp(jpeg, &w, &h);
  ASSERT_EQ(h, 64);
  // The first 60 rows of the bottom-up frame are the bitmap's rows, unscaled.
  const auto b = block.Bytes();
  EXPECT_LE(MaxDifference(b.data() + 54, full.data(), 80 * 60 * 3), kDecoderBound);
}

TEST_F(ClipThumbnailTest, FirstFrameIsReadInWholeBlocks) {
  // A first frame of 5000 bytes is read as 5120: one 4096-byte unit and a 1024-byte tail.
  sim::AddClipFrames(camera.memory(), {},
                     {std::vector<std::uint8_t>(5000, 0), std::vector<std::uint8_t>(700, 0)});
  OpenCamera();
  test::HostBlock block(14454);
  ASSERT_EQ(Thumbnail(1, block), KLY_OK);
  const auto r = Requests();
  auto has = [&](const char* line) { return std::find(r.begin(), r.end(), line) != r.end(); };
  EXPECT_TRUE(has("W 2710=00"));
  EXPECT_TRUE(has("W 2711=14"));
  EXPECT_TRUE(has("W 2712=00"));
  EXPECT_EQ(std::count(r.begin(), r.end(), "B 4096/4096"), 1);
  EXPECT_EQ(std::count(r.begin(), r.end(), "B 1024/1024"), 1);
}

TEST_F(ClipThumbnailTest, QuantisationByte0x0ASelectsSetTwo) {
  std::vector<std::uint8_t> jpeg;
  AddClip({.quantByte = 0x0A}, 1, &jpeg);  // encoded with set 2
  OpenCamera();
  test::HostBlock block(14454);
  ASSERT_EQ(Thumbnail(1, block), KLY_OK);
  const auto b = block.Bytes();
  EXPECT_LE(MaxDifference(b.data() + 54, OracleThumbnail(jpeg).data(), 14400), kDecoderBound);
}

TEST_F(ClipThumbnailTest, SecondRequestServedFromTheCache) {
  std::vector<std::uint8_t> jpeg;
  AddClip({}, 2, &jpeg);
  OpenCamera();
  test::HostBlock first(14454), second(14454);
  ASSERT_EQ(Thumbnail(1, first), KLY_OK);
  EXPECT_EQ(Transfers(), 1);
  // Spoil the frame in the camera: a decode would now differ.
  std::memset(camera.memory().bytes().data() + 0x280000, 0, 4096);
  ASSERT_EQ(Thumbnail(1, second), KLY_OK);
  EXPECT_EQ(Transfers(), 0) << "the camera was read again";
  EXPECT_EQ(first.Bytes(), second.Bytes());
}

TEST_F(ClipThumbnailTest, CorruptFrameStillGivesAThumbnail) {
  // A frame of 0xFF bytes: the luma DC codes decode, the luma AC code of sixteen ones
  // does not exist, so the decode stops in the first MCU.
  sim::AddClipFrames(camera.memory(), {}, {std::vector<std::uint8_t>(3000, 0xFF)});
  OpenCamera();
  test::HostBlock block(14454);
  block.Fill(0xCC);
  ASSERT_EQ(Thumbnail(1, block), KLY_OK);
  const auto b = block.Bytes();
  ExpectBitmapHeader(b);
  // The WorkBuffer was zero from KLY_Open: the undecoded pixels scale to black.
  EXPECT_TRUE(std::all_of(b.begin() + 54, b.end() - 80 * 3, [](std::uint8_t v) { return v == 0; }));
  EXPECT_TRUE(IsCached(1));
}

// Frames this path cannot handle are refused: nothing is written to the caller's block
// and nothing is cached.
TEST_F(ClipThumbnailTest, RefusedFrames) {
  struct Case {
    const char* what;
    int wu, hu;
    std::uint32_t firstLength;
  };
  const Case cases[] = {
      {"64 x 64 has fewer than 4782 pixels", 4, 4, 1000},
      {"no width", 0, 15, 1000},
      {"frame longer than the frame block", 5, 4, (80 * 64 + 18) * 3 - 4},
      {"4080 x 4080 does not fit the WorkBuffer", 255, 255, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KLY_Close();
    camera.memory() = sim::CameraMemory();
    std::vector<std::uint8_t> frame(1000, 0);
    sim::AddClipFrames(camera.memory(), {.widthUnits = c.wu, .heightUnits = c.hu}, {frame});
    StoreLe24(camera.memory().Record(1) + record::kFrameLengths, c.firstLength);
    OpenCamera();
    test::HostBlock block(14454);
    block.Fill(0xCC);
    EXPECT_EQ(Thumbnail(1, block), KLY_ERR_FAIL);
    EXPECT_TRUE(block.AllEqual(0xCC));
    EXPECT_FALSE(IsCached(1));
    EXPECT_EQ(Transfers(), 0);
    ExpectClosedAndUnlocked();
  }
  // The last length that fits: the frame block less the decoder's read-ahead.
  KLY_Close();
  camera.memory() = sim::CameraMemory();
  sim::AddClipFrames(camera.memory(), {.widthUnits = 5, .heightUnits = 4},
                     {std::vector<std::uint8_t>(15000, 0)});
  OpenCamera();
  test::HostBlock block(14454);
  EXPECT_EQ(Thumbnail(1, block), KLY_OK) << "15000 bytes read as 15104 fit the block of 15414";
}

TEST_F(ClipThumbnailTest, FaultSweep) {
  std::vector<std::uint8_t> jpeg;
  AddClip({.widthUnits = 10, .heightUnits = 8}, 2, &jpeg);
  const auto oracle = OracleThumbnail(jpeg);
  test::HostBlock block(14454);
  int baseBlocks = 0, baseHeap = 0;
  std::int32_t result = KLY_OK;
  auto reset = [&] {
    os.DisarmAll();
    KLY_Close();
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    block.Fill(0xCC);
    baseBlocks = os.liveBlocks;
    baseHeap = os.liveHeap;
  };
  auto scenario = [&] { result = KLY_GetThumbnail(1, block.handle()); };
  for (const test::TestPlatform::NamedPlan& p : os.Plans()) {
    SCOPED_TRACE(p.name);
    const std::uint32_t points = test::SweepFaults(*p.plan, reset, scenario, [&](std::uint32_t k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(os.liveBlocks, baseBlocks);
      // Closing the connection after a failure gives back its own heap.
      if (result == KLY_OK)
        EXPECT_EQ(os.liveHeap, baseHeap);
      else
        EXPECT_LE(os.liveHeap, baseHeap);
      EXPECT_EQ(os.openFiles, 0);
      EXPECT_EQ(os.lockDepth, 0);
      if (result == KLY_OK) {
        // Only the cache could have failed; the caller still has the thumbnail.
        const auto b = block.Bytes();
        EXPECT_LE(MaxDifference(b.data() + 54, oracle.data(), oracle.size()), kDecoderBound);
      } else {
        EXPECT_EQ(result, KLY_ERR_FAIL);
        ExpectClosedAndUnlocked();
        EXPECT_TRUE(block.AllEqual(0xCC));
        EXPECT_FALSE(IsCached(1));
      }
    });
    EXPECT_GT(points, 0u);
    RecordProperty(p.name, static_cast<int>(points));
  }
}

}  // namespace
}  // namespace kly
