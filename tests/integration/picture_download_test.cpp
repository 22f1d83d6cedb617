// KLY_GetImage end to end through the emulated camera: what libjpeg-turbo decodes from
// the delivered file is exactly what it decodes from the JPEG the builder encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "builder/picture_placement.h"
#include "builder/scene.h"
#include "builder/snap_hook.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "support/jpeg_decode.h"
#include "thumbs/picture_quant_sets.h"

// libjpeg's table from zigzag position to natural (row by row) index. It is defined in C, so it
// needs C linkage to link.
extern "C" const int jpeg_natural_order[];

namespace kly {
namespace {

using test::HostBlock;

// Fixture that places encoded pictures in the camera's memory and predicts, from the raw record
// bytes, how long the delivered file must be. The prediction does not go through the library's own
// record parsing.
class PictureDownloadTest : public test::CameraTest {
 protected:
  // The checks are EXPECT because ASSERT returns without a value and so cannot be used in a
  // function that returns the picture.
  sim::CameraPicture Add(const sim::PictureOptions& options, std::uint32_t seed) {
    sim::CameraPicture picture;
    std::string error;
    EXPECT_TRUE(sim::AddPicture(camera.memory(),
                                sim::RenderScene(options.width, options.height, seed), options,
                                &error, &picture))
        << error;
    return picture;
  }
  // KLY_GetImage needs both steps: KLY_Open provides the WorkBuffer and KLY_GetStorageMediaInfo
  // loads the table. An ASSERT that fails here leaves just this helper, and the test goes on.
  void OpenAndLoad() {
    ASSERT_EQ(KLY_Open(), KLY_OK);
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }
  std::uint32_t FileSize(std::int32_t n) {
    FileInfo info{};
    EXPECT_EQ(KLY_GetFileInfo(n, &info), KLY_OK);
    return info.fileSize;
  }
  // 589 + L' + F + 2, from what the camera holds at the record's place.
  std::size_t ExpectedLength(std::uint32_t recordNumber) {
    const std::uint8_t* rec = camera.memory().Record(recordNumber);
    // Little-endian, in units of 256 bytes: a start of 0x2800 means byte offset 0x280000.
    const std::uint32_t start = rec[1] | (rec[2] << 8);
    const std::uint32_t length = rec[11] | (rec[12] << 8) | (rec[13] << 16);
    // Rounds up to a multiple of 64: 65 gives 128, 64 stays 64 and 0 stays 0.
    const std::uint32_t rounded = (length + 63) / 64 * 64;
    const std::uint8_t* data = camera.memory().bytes().data() + std::size_t{start} * 256;
    // The count is F, one stuffed 0x00 for each 0xFF. It runs over the rounded length, because
    // bytes of the padding are delivered and stuffed as well.
    return 589 + rounded + static_cast<std::size_t>(std::count(data, data + rounded, 0xFF)) + 2;
  }
  std::size_t BulkReads() {
    std::size_t n = 0;
    for (const std::string& l : Requests()) n += l.rfind("B ", 0) == 0;
    return n;
  }
};

TEST_F(PictureDownloadTest, EveryQuantIndexDecodesToTheEncodersPixels) {
  const sim::PictureOptions options[8] = {
      {640, 480, 0, sim::kResolutionVga},    {1280, 960, 1, sim::kResolutionScaled},
      {320, 240, 2, sim::kResolutionScaled}, {640, 480, 3, sim::kResolutionVga},
      {1280, 960, 4, sim::kResolutionLarge}, {176, 144, 5, sim::kResolutionScaled},
      {640, 480, 6, sim::kResolutionVga},    {480, 352, 7, sim::kResolutionLarge}};
  std::vector<sim::CameraPicture> pictures;
  // The pictures go in with quant index i, while records and file numbers start at 1. That is why
  // picture i is read back as n = i + 1 below.
  for (int i = 0; i < 8; ++i) pictures.push_back(Add(options[i], 100 + i));
  OpenAndLoad();

  for (int i = 0; i < 8; ++i) {
    const std::int32_t n = i + 1;
    const sim::CameraPicture& p = pictures[i];
    HostBlock block(FileSize(n));
    ASSERT_EQ(KLY_GetImage(n, block.handle()), KLY_OK) << "picture " << n;
    const std::vector<std::uint8_t> out = block.Bytes();
    const std::size_t length = ExpectedLength(n);
    // Stops the test before the end-of-image checks could index outside the block.
    ASSERT_LE(length, out.size());
    EXPECT_EQ(out[length - 2], 0xFF);
    EXPECT_EQ(out[length - 1], 0xD9);
    // The block has the reported size, which may exceed the real length. What follows the
    // end-of-image marker must be zero, not leftovers.
    EXPECT_TRUE(
        std::all_of(out.begin() + length, out.end(), [](std::uint8_t b) { return b == 0; }));

    const test::DecodedJpeg got = test::DecodeJpeg(out.data(), length);
    const test::DecodedJpeg want = test::DecodeJpeg(p.jpeg.data(), p.jpeg.size());
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_TRUE(want.ok) << want.error;
    EXPECT_EQ(got.width, p.width);
    EXPECT_EQ(got.height, p.height);
    EXPECT_EQ(got.lumaQuant, want.lumaQuant);
    EXPECT_EQ(got.chromaQuant, want.chromaQuant);
    for (int z = 0; z < 64; ++z) {
      // The decoder returns tables in natural order while PictureQuantSets holds them in zigzag
      // order, 64 luma entries and then 64 chroma. Without the mapping, equal tables would compare
      // as different.
      EXPECT_EQ(got.lumaQuant[jpeg_natural_order[z]], PictureQuantSets[i][z]);
      EXPECT_EQ(got.chromaQuant[jpeg_natural_order[z]], PictureQuantSets[i][64 + z]);
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing the pixel vectors.
    EXPECT_TRUE(got.rgb == want.rgb) << "picture " << n << " pixels differ";
  }
}

TEST_F(PictureDownloadTest, SnappedPictureIsARealJpeg) {
  camera.pictureMaker = sim::MakeSnapHook({1280, 960, 2, sim::kResolutionLarge});
  // The snap comes before OpenAndLoad so that the table read there already lists the new picture
  // as file 1.
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  OpenAndLoad();
  HostBlock block(FileSize(1));
  ASSERT_EQ(KLY_GetImage(1, block.handle()), KLY_OK);
  const std::vector<std::uint8_t> out = block.Bytes();
  const test::DecodedJpeg got = test::DecodeJpeg(out.data(), ExpectedLength(1));
  ASSERT_TRUE(got.ok) << got.error;
  // libjpeg carries on after damaged scan data with just a warning, so a decode that succeeds is
  // not enough proof.
  EXPECT_EQ(got.warnings, 0);
  EXPECT_EQ(got.width, 1280);
  EXPECT_EQ(got.height, 960);
}

TEST_F(PictureDownloadTest, RoundedLengthStuffingAndQuantByte) {
  // A length of 65 is the smallest that needs a second 64-byte unit, so 128 bytes are transferred.
  // The 40 and 30 come back as 640 x 480, in units of 16 pixels.
  AddRecord(0x00, 0x2800, 1, 40, 30, 65, 2);
  camera.memory().Record(1)[7] = 0x0D;  // index 5, the high bits ignored
  std::uint8_t* data = camera.memory().bytes().data() + 0x2800 * 256;
  data[0] = 0xFF, data[1] = 0xFF, data[2] = 0x12;
  data[100] = 0xFF;  // beyond the length, within the rounding: copied and stuffed too
  OpenAndLoad();
  ClearTranscript();
  HostBlock block(4096);
  ASSERT_EQ(KLY_GetImage(1, block.handle()), KLY_OK);
  const std::vector<std::string> seen = Requests();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "B 128/128"), seen.end());
  // The 128 bytes must arrive in a single bulk read.
  EXPECT_EQ(BulkReads(), 1u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "W 2710=80"), seen.end());  // 128 asked

  const std::vector<std::uint8_t> out = block.Bytes();
  const std::uint8_t scan[] = {0xFF, 0x00, 0xFF, 0x00, 0x12};
  EXPECT_EQ(std::memcmp(out.data() + 589, scan, sizeof scan), 0);
  // Three stuffed zeros: two for the 0xFF pair at the start and one for the 0xFF at offset 100.
  // The total is 722 bytes.
  const std::size_t length = 589 + 128 + 3 + 2;
  EXPECT_EQ(out[length - 2], 0xFF);
  EXPECT_EQ(out[length - 1], 0xD9);
  EXPECT_EQ(out[length], 0x00);
  // The two zeros stuffed at the start push data byte 100 to 589 + 102 = 691, and its own zero
  // follows at 692.
  EXPECT_EQ(out[589 + 100 + 2], 0xFF);
  EXPECT_EQ(out[589 + 100 + 3], 0x00);
  EXPECT_EQ(std::memcmp(out.data() + 7, PictureQuantSets[5].data(), 64), 0);
  // The luma table fills bytes 7 to 70. Byte 71 is the id in front of the chroma table, which
  // therefore starts at 72.
  EXPECT_EQ(std::memcmp(out.data() + 72, PictureQuantSets[5].data() + 64, 64), 0);
  // JPEG stores the height before the width, both big-endian: 0x01E0 is 480 and 0x0280 is 640.
  const std::uint8_t size[] = {0x01, 0xE0, 0x02, 0x80};  // 480 lines of 640
  EXPECT_EQ(std::memcmp(out.data() + 561, size, sizeof size), 0);
}

TEST_F(PictureDownloadTest, LengthZeroIsHeaderThenEndOfImage) {
  AddRecord(0x00, 0x2800, 0, 40, 30, 0, 2);
  OpenAndLoad();
  ClearTranscript();
  HostBlock block(1024);
  ASSERT_EQ(KLY_GetImage(1, block.handle()), KLY_OK);
  const std::vector<std::uint8_t> out = block.Bytes();
  // With no scan data the end-of-image marker follows the 589 header bytes directly, and no bulk
  // read may be issued for zero bytes.
  EXPECT_EQ(out[589], 0xFF);
  EXPECT_EQ(out[590], 0xD9);
  EXPECT_TRUE(std::all_of(out.begin() + 591, out.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(BulkReads(), 0u);
}

TEST_F(PictureDownloadTest, ClipIsTheWrongKindAndClosesTheConnection) {
  // The kind byte 0x08 makes this record a clip. The refusal has a result of its own, distinct
  // from KLY_ERR_FAIL.
  AddRecord(0x08, 0x2800, 4, 20, 15, 1000, 0);
  OpenAndLoad();
  HostBlock block(4096);
  block.Fill(0xAA);
  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_WRONG_KIND);
  ExpectClosedAndUnlocked();
  EXPECT_TRUE(block.AllEqual(0xAA));
  // The next call discovers the camera again.
  camera.ClearTranscript();
  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_WRONG_KIND);
  bool opened = false;
  // Opening the device shows up under kAll as a line starting with "O ", so finding one proves
  // that the call reconnected by itself.
  for (const std::string& l : sim::Render(camera.transcript(), sim::RenderWhat::kAll))
    opened = opened || l.rfind("O ", 0) == 0;
  EXPECT_TRUE(opened);
}

TEST_F(PictureDownloadTest, RefusedWithoutTableWorkBufferOrRoomAndWritesNothing) {
  Add({640, 480, 0, sim::kResolutionVga}, 1);
  // Far more room than the picture needs, so the refusals below cannot be blamed on the size of
  // the block.
  HostBlock block(400000);
  block.Fill(0xAA);

  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_FAIL);  // no table
  ExpectClosedAndUnlocked();

  StorageMediaInfo media{};
  ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);  // a table, but no KLY_Open
  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_FAIL);
  ExpectClosedAndUnlocked();
  EXPECT_EQ(KLY_GetImage(2, block.handle()), KLY_ERR_FAIL);  // not a file of the table
  EXPECT_TRUE(block.AllEqual(0xAA));

  OpenAndLoad();
  const std::size_t need = ExpectedLength(1);
  // The limit is the length of the finished file, stuffing included: one byte less is refused, and
  // the exact length is enough even where the reported size is larger.
  HostBlock small(need - 1);
  small.Fill(0xAA);
  EXPECT_EQ(KLY_GetImage(1, small.handle()), KLY_ERR_FAIL);
  ExpectClosedAndUnlocked();
  EXPECT_TRUE(small.AllEqual(0xAA));
  HostBlock exact(need);
  EXPECT_EQ(KLY_GetImage(1, exact.handle()), KLY_OK);
  EXPECT_EQ(exact.Bytes()[need - 1], 0xD9);
}

TEST_F(PictureDownloadTest, ShortPictureFullOfFfOutgrowsTheReportedSizeAndIsRefused) {
  // 700 rounds up to 704, and with 0xFF throughout each of these bytes takes a stuffed zero. That
  // makes 1999 bytes, too many for the 1400 reported.
  AddRecord(0x00, 0x2800, 3, 2, 2, 700, 0);
  std::memset(camera.memory().bytes().data() + 0x2800 * 256, 0xFF, 768);
  OpenAndLoad();
  HostBlock block(FileSize(1));  // 1400 bytes; the file would be 589 + 704 + 704 + 2
  block.Fill(0xAA);
  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_FAIL);
  EXPECT_TRUE(block.AllEqual(0xAA));
}

TEST_F(PictureDownloadTest, LengthBeyondTheWorkBufferIsRefusedWithoutATransfer) {
  // 0xE00001 is one byte more than the WorkBuffer holds. The 0xE001 units of 256 bytes cover that
  // length, so the record agrees with itself.
  AddRecord(0x00, 0x2800, 0xE001, 40, 30, 0xE00001, 2);
  OpenAndLoad();
  ClearTranscript();
  HostBlock block(1024);
  block.Fill(0xAA);
  EXPECT_EQ(KLY_GetImage(1, block.handle()), KLY_ERR_FAIL);
  // The length must be checked before the transfer starts, or the read would run past the buffer.
  EXPECT_EQ(BulkReads(), 0u);
  EXPECT_TRUE(block.AllEqual(0xAA));
}

TEST_F(PictureDownloadTest, FaultSweepLeavesTheBlockUntouchedAndTheConnectionClosed) {
  const sim::CameraPicture p = Add({320, 240, 1, sim::kResolutionScaled}, 7);
  OpenAndLoad();
  HostBlock block(FileSize(1));
  std::vector<std::uint8_t> good;
  block.Fill(0xAA);
  ASSERT_EQ(KLY_GetImage(1, block.handle()), KLY_OK);
  good = block.Bytes();
  for (test::FaultPlan* plan : {&os.controls, &os.bulkReads}) {
    std::int32_t result = KLY_OK;
    const std::uint32_t points = test::SweepFaults(
        *plan,
        [&] {
          // A failed point leaves the connection closed. OpenConnection restores it without
          // touching the WorkBuffer or the table, so that the call under test starts from the same
          // state at each point.
          if (!ConnectionOpen()) ASSERT_EQ(OpenConnection(), KLY_OK);
          block.Fill(0xAA);
          ClearTranscript();
        },
        [&] { result = KLY_GetImage(1, block.handle()); },
        [&](std::uint32_t k) {
          // A call that reports success must deliver the same bytes as the run without faults. A
          // damaged file with KLY_OK is the worst outcome.
          if (result == KLY_OK) {
            const std::vector<std::uint8_t> now = block.Bytes();
            // Finds the first differing byte for the message; for equal blocks the offset equals
            // the size.
            const auto diff = std::mismatch(now.begin(), now.end(), good.begin());
            EXPECT_TRUE(now == good) << "point " << k << " differs at "
                                     << (diff.first - now.begin()) << " of " << now.size();
          } else {
            EXPECT_EQ(result, KLY_ERR_FAIL) << "point " << k;
            EXPECT_TRUE(block.AllEqual(0xAA)) << "point " << k;
            ExpectClosedAndUnlocked();
          }
        });
    // Without a single fault point the checks above would have proved nothing.
    EXPECT_GT(points, 0u);
  }
}

}  // namespace
}  // namespace kly
