// Snap, delete, delete all and the firmware version: requests, waits and effects.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "api/library_state.h"
#include "support/camera_fixture.h"
#include "thumbs/thumbnail_cache.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

using Lines = std::vector<std::string>;

// Drives the emulated camera through the public calls and checks three things per command: the
// exact requests sent, the waits asked of the platform, and what is left in the thumbnail cache
// and file table. A test first puts records in the camera or snaps, lets Info() build the table,
// then clears the transcript and the sleeps so that only the command under test is counted. The
// file table is a copy: it can lag behind the camera until Info() reads the directory again.
class CameraCommandsTest : public test::CameraTest {
 protected:
  // Also rebuilds the file table, so tests call it before they look up or delete a file by number.
  // A failed call is recorded, but the test goes on.
  StorageMediaInfo Info() {
    StorageMediaInfo info{};
    EXPECT_EQ(KLY_GetStorageMediaInfo(&info), KLY_OK);
    return info;
  }
};

TEST_F(CameraCommandsTest, SnapWaitsAroundItsCommandAndAddsAFile) {
  ASSERT_EQ(Info().fileCount, 0);
  ClearTranscript();
  os.sleeps.clear();
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  EXPECT_EQ(Requests(), (Lines{"C 06 v0000 i0003"}));
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{2000, 3000}));
  EXPECT_EQ(LookupFileEntry(1), nullptr);  // not in the table until it is read again
  const StorageMediaInfo after = Info();
  EXPECT_EQ(after.fileCount, 1);
  EXPECT_GT(after.usedBytes, 0);
}

TEST_F(CameraCommandsTest, DeleteSendsTheFirstRecordAndForgetsOnlyThatThumbnail) {
  // Six records make four files: record 1 is file 1, records 2 to 4 are file 2 (0x08 with two 0x80
  // continuations), record 5 is file 3 and record 6 is file 4.
  AddRecord(0x00, 0x2800, 0x10);
  AddRecord(0x08, 0x2810, 0x10);
  AddRecord(0x80, 0x2820, 0x10);
  AddRecord(0x80, 0x2830, 0x10);
  AddRecord(0x00, 0x2840, 0x10);
  AddRecord(0x00, 0x2850, 0x10);
  ASSERT_EQ(KLY_Open(), KLY_OK);
  ASSERT_EQ(Info().fileCount, 4);
  std::vector<std::uint8_t> bitmap(14454, 1);
  for (int n : {1, 3, 4}) {
    // The record has to be loaded first, because CurrentRecord() is what gets stored beside the
    // bitmap.
    LoadDirectoryRecord(static_cast<std::uint32_t>(LookupFileEntry(n)->first));
    StoreInCache(n, bitmap.data(), CurrentRecord());
  }
  ClearTranscript();
  os.sleeps.clear();
  // File 3 begins at record 5: 0xD800 + 1 - 5.
  ASSERT_EQ(KLY_DeleteFile(3), KLY_OK);
  EXPECT_EQ(Requests(), (Lines{"C 06 vD7FC i0007"}));
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{1000}));
  EXPECT_TRUE(IsCached(1));
  EXPECT_FALSE(IsCached(3));
  EXPECT_TRUE(IsCached(4));
  EXPECT_FALSE(fs::exists(os.tempPath + "4qzt/Thumb3.bmp"));
  EXPECT_NE(LookupFileEntry(4), nullptr);  // the copy of the directory is unchanged

  // Rebuilt, the old number 4 names nothing; its thumbnail goes with it.
  EXPECT_EQ(Info().fileCount, 3);
  EXPECT_TRUE(IsCached(1));
  EXPECT_FALSE(IsCached(4));
  EXPECT_FALSE(fs::exists(os.tempPath + "4qzt/Thumb4.bmp"));

  ClearTranscript();
  ASSERT_EQ(KLY_DeleteFile(1), KLY_OK);  // the first record: 0xD800
  EXPECT_EQ(Requests(), (Lines{"C 06 vD800 i0007"}));
}

TEST_F(CameraCommandsTest, DeleteOutsideTheTableFailsAndSendsNothing) {
  AddRecord(0x00, 0x2800, 0x10);
  ASSERT_EQ(KLY_DeleteFile(1), KLY_ERR_FAIL);  // no table yet
  Info();
  ClearTranscript();
  // With one file in the table, 2 is the first number past its end; 0 and -5 lie below its start.
  for (std::int32_t n : {0, 2, -5}) EXPECT_EQ(KLY_DeleteFile(n), KLY_ERR_FAIL);
  EXPECT_TRUE(Requests().empty());
  ExpectClosedAndUnlocked();
}

TEST_F(CameraCommandsTest, DeleteAllEmptiesCameraCacheAndTable) {
  AddRecord(0x00, 0x2800, 0x10);
  AddRecord(0x00, 0x2900, 0x10);
  ASSERT_EQ(KLY_Open(), KLY_OK);
  Info();
  std::vector<std::uint8_t> bitmap(14454, 2);
  LoadDirectoryRecord(1);
  StoreInCache(1, bitmap.data(), CurrentRecord());
  ClearTranscript();
  os.sleeps.clear();
  ASSERT_EQ(KLY_DeleteAllFiles(), KLY_OK);
  EXPECT_EQ(Requests(), (Lines{"C 02 v0000 i0005"}));
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{3000}));
  EXPECT_FALSE(IsCached(1));
  EXPECT_TRUE(fs::is_directory(os.tempPath + "4qzt"));
  EXPECT_TRUE(fs::is_empty(os.tempPath + "4qzt"));
  // Unlike a single delete, this empties the table at once, without another Info().
  EXPECT_EQ(LookupFileEntry(1), nullptr);
  const StorageMediaInfo after = Info();
  EXPECT_EQ(after.fileCount, 0);
  EXPECT_EQ(after.freeBytes, 0xD80000);
}

TEST_F(CameraCommandsTest, FailedDeleteLeavesTheCache) {
  AddRecord(0x00, 0x2800, 0x10);
  ASSERT_EQ(KLY_Open(), KLY_OK);
  Info();
  std::vector<std::uint8_t> bitmap(14454, 3);
  LoadDirectoryRecord(1);
  StoreInCache(1, bitmap.data(), CurrentRecord());
  // Armed only after the setup, so that opening the camera and reading the directory still
  // succeed.
  camera.faults().FailControl(1);
  EXPECT_EQ(KLY_DeleteFile(1), KLY_ERR_FAIL);
  EXPECT_TRUE(IsCached(1));
  ExpectClosedAndUnlocked();
  camera.faults().FailControl(1);
  EXPECT_EQ(KLY_DeleteAllFiles(), KLY_ERR_FAIL);
  EXPECT_TRUE(IsCached(1));
  // Neither the failed commands nor the closing of the connection drops the table.
  EXPECT_NE(LookupFileEntry(1), nullptr);
}

struct VersionCase {
  std::uint8_t regs[4];
  char expected[5];
};

TEST_F(CameraCommandsTest, FirmwareVersionInNumbersOrCharacters) {
  // Small numbers get 0x30 added (5 becomes '5'), while characters such as 0x31 pass unchanged.
  // The second byte is passed on as it is, even when it is 0.
  const VersionCase cases[] = {
      {{1, 0x2E, 0, 5}, {'1', '.', '0', '5', 0}},
      {{0x31, 0x2E, 0x30, 0x35}, {'1', '.', '0', '5', 0}},
      {{2, 0, 1, 0}, {'2', 0, '1', '0', 0}},
      {{9, 0x2E, 0xD0, 0}, {'9', '.', 0x00, '0', 0}},  // + 0x30 wraps modulo 256
  };
  for (const VersionCase& c : cases) {
    for (int i = 0; i < 4; ++i) camera.Register(static_cast<std::uint16_t>(0x0E09 + i)) = c.regs[i];
    char out[6] = "?????";
    ClearTranscript();
    os.sleeps.clear();
    ASSERT_EQ(KLY_GetFWVersion(out), KLY_OK);
    // Compares all five bytes, since two of the expected results hold a zero in the middle, where
    // a string comparison would stop.
    EXPECT_EQ(std::memcmp(out, c.expected, 5), 0);
    EXPECT_EQ(out[5], '\0');
    EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{200}));
    EXPECT_EQ(Requests().front(), "C 05 v0000 i0004");
  }
}

TEST_F(CameraCommandsTest, FirmwareVersionFaultWritesNothing) {
  // Covers the command and the four register reads behind it; even a fault at the last read must
  // leave the caller's buffer untouched.
  for (std::uint32_t k = 1; k <= 5; ++k) {
    char out[5] = "abcd";
    camera.faults().FailControl(k);
    EXPECT_EQ(KLY_GetFWVersion(out), KLY_ERR_FAIL) << k;
    EXPECT_STREQ(out, "abcd") << k;
    ExpectClosedAndUnlocked();
    camera.faults().Clear();
  }
}

TEST_F(CameraCommandsTest, SnapThenDeleteThenRebuildTrackTheCamera) {
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  ASSERT_EQ(KLY_Snap(), KLY_OK);
  // Needed before the delete as well: a snap does not enter its file in the table, so number 1
  // would not be found.
  ASSERT_EQ(Info().fileCount, 2);
  ASSERT_EQ(KLY_DeleteFile(1), KLY_OK);
  const StorageMediaInfo after = Info();
  EXPECT_EQ(after.fileCount, 1);
  // Free and used bytes add up to the 0xD80000 that an empty camera reports as free.
  EXPECT_EQ(after.freeBytes + after.usedBytes, 0xD80000);
}

}  // namespace
}  // namespace kly
