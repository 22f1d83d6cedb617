// KLY_GetFileInfo: the 88-byte description, and its trace lines.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_order.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

// Tests first put records into the camera's memory, then call Load to read the table, then
// Describe to fetch one entry as raw bytes.
class FileInfoTest : public test::CameraTest {
 protected:
  void Load() {
    StorageMediaInfo media{};
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  }
  // The record as raw bytes, read at the documented offsets.
  struct Raw {
    // Kept as bytes so that the checks depend on offsets and not on the FileInfo declaration.
    std::uint8_t b[88];
    // Needs a terminating zero in the buffer, so it is only meaningful after a successful call; a
    // refused one leaves 0xCC throughout.
    std::string name() const { return reinterpret_cast<const char*>(b); }
    std::int32_t i32(int off) const { return static_cast<std::int32_t>(LoadLe32(b + off)); }
    std::uint16_t u16(int off) const { return LoadLe16(b + off); }
  };
  Raw Describe(std::int32_t n, std::int32_t expect = KLY_OK) {
    Raw raw;
    // The 0xCC fill makes bytes that the call did not write visible.
    std::memset(raw.b, 0xCC, sizeof raw.b);
    EXPECT_EQ(KLY_GetFileInfo(n, reinterpret_cast<FileInfo*>(raw.b)), expect);
    return raw;
  }
};

TEST_F(FileInfoTest, PictureOf640x480) {
  // Six filler pictures come first, so the records under test get numbers 7 and 8, which the names
  // must show.
  for (int i = 1; i < 7; ++i) AddRecord(0x00, static_cast<std::uint16_t>(0x2800 + 0x100 * i), 0x10);
  AddRecord(0x00, 0x3000, 0x100, 40, 30, 50000, 2);
  AddRecord(0x00, 0x3200, 0x100, 40, 30, 50000, 1);
  Load();
  const Raw r = Describe(7);
  EXPECT_EQ(r.name(), "Pict0007.jpg");
  EXPECT_EQ(r.b[13], 0xCC);  // the gap behind the name is not written
  EXPECT_EQ(r.i32(16), 1);
  for (int off = 20; off < 64; off += 4) EXPECT_EQ(r.i32(off), -1) << off;
  EXPECT_EQ(r.i32(64), 4);
  EXPECT_EQ(r.u16(68), 80);
  EXPECT_EQ(r.u16(70), 60);
  // The record's 40 x 30 units of 16 pixels give 640 x 480.
  EXPECT_EQ(r.u16(72), 640);
  EXPECT_EQ(r.u16(74), 480);
  EXPECT_EQ(r.u16(76), 640);
  EXPECT_EQ(r.u16(78), 480);
  // A 54-byte header and 80 * 60 * 3 bytes of pixels make 14454.
  EXPECT_EQ(r.i32(80), 14454);
  // Twice the 50000 given to AddRecord; the picture's 0x100 blocks play no part here, unlike in a
  // clip.
  EXPECT_EQ(r.i32(84), 100000);

  const Raw large = Describe(8);  // resolution code 1: delivered as 2048 x 1536
  EXPECT_EQ(large.name(), "Pict0008.jpg");
  EXPECT_EQ(large.i32(64), 2);
  EXPECT_EQ(large.u16(72), 640);
  EXPECT_EQ(large.u16(76), 2048);
  EXPECT_EQ(large.u16(78), 1536);
}

TEST_F(FileInfoTest, ClipSizeIsTheSumOfItsRecordsBlocks) {
  for (int i = 1; i < 12; ++i) AddRecord(0x00, static_cast<std::uint16_t>(0x2800 + 0x20 * i), 0x10);
  AddRecord(0x08, 0x3000, 0x100, 20, 15, 1234, 0);
  AddRecord(0x80, 0x3100, 0x80, 0, 0, 0, 3);
  AddRecord(0x80, 0x3180, 0x10, 0, 0, 0, 3);
  Load();
  const Raw r = Describe(12);
  EXPECT_EQ(r.name(), "Pict0012.avi");
  EXPECT_EQ(r.i32(16), 2);
  // Code 0 gives class 3. The later records carry code 3, which would give 255.
  EXPECT_EQ(r.i32(64), 3);  // from the first record
  EXPECT_EQ(r.u16(72), 320);
  EXPECT_EQ(r.u16(76), 320);
  EXPECT_EQ(r.u16(78), 240);
  // 0x100 + 0x80 + 0x10 is 400 blocks, and 400 * 256 is 102400. The first record's 1234 does not
  // enter the sum.
  EXPECT_EQ(r.i32(84), 102400);
}

TEST_F(FileInfoTest, ResolutionClassesAndNamesByNumber) {
  const std::uint8_t codes[] = {0, 1, 2, 3, 9};
  // Codes 0, 1 and 2 have classes of their own; the other codes tried, 3 and 9, fall back to 255.
  const std::int32_t classes[] = {3, 2, 4, 255, 255};
  for (int i = 0; i < 5; ++i) AddRecord(0x00, static_cast<std::uint16_t>(0x2800 + 0x100 * i), 0x10, 40, 30, 10, codes[i]);
  Load();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Describe(i + 1).i32(64), classes[i]) << "code " << int(codes[i]);
  EXPECT_EQ(Describe(1).name(), "Pict0001.jpg");
}

TEST_F(FileInfoTest, NumberOutsideTheTableFailsAndClosesTheConnection) {
  AddRecord(0x00, 0x2800, 0x10);
  Load();
  // With one record in the table, 2 is the first number past its end.
  for (std::int32_t n : {0, 2, -1, 255, 100000}) {
    const Raw r = Describe(n, KLY_ERR_FAIL);
    EXPECT_EQ(r.b[0], 0xCC) << n;
    ExpectClosedAndUnlocked();
  }
  KLY_Close();
  Describe(1, KLY_ERR_FAIL);  // no table at all
}

TEST_F(FileInfoTest, TraceLinesWhenAViewerListens) {
  for (int i = 0; i < 3; ++i) AddRecord(0x00, static_cast<std::uint16_t>(0x2800 + 0x100 * i), 0x10);
  Load();
  Describe(3);
  EXPECT_TRUE(os.trace.empty());  // no viewer, nothing sent
  os.viewerPresent = true;
  Describe(3);
  ASSERT_EQ(os.trace.size(), 2u);
  EXPECT_EQ(os.trace[0].text, "into - KLY_GetFileInfo 3");
  EXPECT_EQ(os.trace[1].text, "return - KLY_GetFileInfo 3");
  for (const test::TraceMessage& m : os.trace) {
    EXPECT_TRUE(m.endsWithZero);
    // The length sent counts the terminating zero.
    EXPECT_EQ(m.cbData, m.text.size() + 1);
    EXPECT_EQ(m.dwData, 0u);
  }
  os.trace.clear();
  CloseConnection();
  camera.Unplug();
  Describe(3, KLY_ERR_FAIL);
  // A failed call sends its "into" line but no "return" line.
  ASSERT_EQ(os.trace.size(), 1u);
  EXPECT_EQ(os.trace[0].text, "into - KLY_GetFileInfo 3");
  camera.Replug();
}

}  // namespace
}  // namespace kly
