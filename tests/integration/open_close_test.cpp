// KLY_Open and KLY_Close: waits, the WorkBuffer, the cache folder, the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/library_state.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"
#include "thumbs/thumbnail_cache.h"

namespace fs = std::filesystem;

namespace kly {
namespace {

using OpenCloseTest = test::CameraTest;

TEST_F(OpenCloseTest, OpenSettlesSetsIdleMakesTheCacheAndAFreshWorkBuffer) {
  ASSERT_EQ(KLY_Open(), KLY_OK);
  // The whole list is compared, so a second wait or one of another length would fail here.
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{2500}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"W 2000=00"}));
  EXPECT_TRUE(ConnectionOpen());
  EXPECT_TRUE(fs::is_directory(os.tempPath + "4qzt"));
  ASSERT_NE(WorkBuffer(), nullptr);
  EXPECT_EQ(Library().workBuffer.size(), 0xE00000u);
  EXPECT_EQ(os.lockDepth, 0);

  // A second open keeps the connection, waits again and replaces the buffer with a
  // zero-filled one.
  WorkBuffer()[0] = 0x55;
  // 0xDFFFFF is the last byte of the 0xE00000 buffer. Marking both ends catches a buffer that is
  // reused as it is or cleared just in part.
  WorkBuffer()[0xDFFFFF] = 0x66;
  ClearTranscript();
  ASSERT_EQ(KLY_Open(), KLY_OK);
  // ClearTranscript leaves os.sleeps alone, so the list still holds the wait of the first open.
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{2500, 2500}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"W 2000=00"}));  // no new discovery
  EXPECT_EQ(WorkBuffer()[0], 0);
  EXPECT_EQ(WorkBuffer()[0xDFFFFF], 0);
  // One live block after two opens means the replaced buffer was freed.
  EXPECT_EQ(os.liveBlocks, 1);
}

TEST_F(OpenCloseTest, NoCameraFailsAtOnceAndKeepsTheOldWorkBuffer) {
  ASSERT_EQ(KLY_Open(), KLY_OK);
  std::uint8_t* before = WorkBuffer();
  // KLY_Open keeps a connection that is already open, so it is closed first to force a discovery,
  // which then finds no camera.
  CloseConnection();
  camera.Unplug();
  os.sleeps.clear();
  EXPECT_EQ(KLY_Open(), KLY_ERR_FAIL);
  EXPECT_TRUE(os.sleeps.empty());
  EXPECT_EQ(WorkBuffer(), before);
  ExpectClosedAndUnlocked();
  camera.Replug();
}

TEST_F(OpenCloseTest, FailedIdleKeepsTheWorkBufferAndTheCache) {
  ASSERT_EQ(KLY_Open(), KLY_OK);
  std::uint8_t* before = WorkBuffer();
  // With the connection still open, the 2000=00 write is the first request of the second open, so
  // the fault lands on it.
  camera.faults().FailControl(1);
  EXPECT_EQ(KLY_Open(), KLY_ERR_FAIL);
  EXPECT_EQ(WorkBuffer(), before);
  ExpectClosedAndUnlocked();
}

TEST_F(OpenCloseTest, FailedAllocationLeavesNoWorkBuffer) {
  ASSERT_EQ(KLY_Open(), KLY_OK);
  os.allocations.Arm(1);
  EXPECT_EQ(KLY_Open(), KLY_ERR_FAIL);
  // Unlike the two failures above, this one comes after the old buffer has been given up, so the
  // pointer must be null and not dangling.
  EXPECT_EQ(WorkBuffer(), nullptr);
  EXPECT_EQ(os.liveBlocks, 0);
  ExpectClosedAndUnlocked();
}

TEST_F(OpenCloseTest, CloseRemovesEverythingAndTwiceIsHarmless) {
  ASSERT_EQ(KLY_Open(), KLY_OK);
  StorageMediaInfo info{};
  AddRecord(0x00, 0x2800, 0x10);
  ASSERT_EQ(KLY_GetStorageMediaInfo(&info), KLY_OK);
  // A file the library did not make: removing the folder must take unknown contents along, as a
  // non-empty folder cannot simply be removed.
  std::ofstream(os.tempPath + "4qzt/extra.txt") << "x";
  EXPECT_EQ(KLY_Close(), KLY_OK);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_FALSE(fs::exists(os.tempPath + "4qzt"));
  EXPECT_EQ(WorkBuffer(), nullptr);
  EXPECT_EQ(LookupFileEntry(1), nullptr);
  EXPECT_EQ(os.liveBlocks, 0);
  EXPECT_EQ(os.liveHeap, 0);
  EXPECT_EQ(KLY_Close(), KLY_OK);
  EXPECT_EQ(os.lockDepth, 0);
}

TEST_F(OpenCloseTest, CloseWithoutOpenTouchesNoCameraAndNoFolder) {
  EXPECT_EQ(KLY_Close(), KLY_OK);
  EXPECT_TRUE(Requests().empty());
  // kAll also renders the opening of the device, which Requests() leaves out.
  EXPECT_TRUE(sim::Render(camera.transcript(), sim::RenderWhat::kAll).empty());
}

TEST_F(OpenCloseTest, ConnectModelAndMediaTypeNeedNoCamera) {
  camera.Unplug();
  EXPECT_EQ(KLY_GetConnectModel(), KLY_ERR_NOT_SUPPORTED);
  std::int32_t type = -1;
  EXPECT_EQ(KLY_GetStorageMediaType(&type), KLY_OK);
  EXPECT_EQ(type, 2);
  EXPECT_TRUE(sim::Render(camera.transcript(), sim::RenderWhat::kAll).empty());
  EXPECT_EQ(os.lockDepth, 0);
  camera.Replug();
}

TEST_F(OpenCloseTest, EveryCameraExportFailsWithoutACamera) {
  camera.Unplug();
  StorageMediaInfo media{7, 7, 7};
  FileInfo info{};
  char version[5] = "abcd";
  KLY_HGLOBAL block = KLY_HostAlloc(KLY_THUMBNAIL_SIZE);
  const std::string avi = os.tempPath + "clip.avi";
  // A braced list is evaluated from left to right, so KLY_Open has already failed when the others
  // run.
  const std::int32_t results[] = {
      KLY_Open(),        KLY_GetStorageMediaInfo(&media), KLY_GetFileInfo(1, &info),
      KLY_GetThumbnail(1, block), KLY_GetImage(1, block),   KLY_GetAVIFile(1, avi.c_str()),
      KLY_DeleteFile(1), KLY_DeleteAllFiles(),              KLY_Snap(),
      KLY_GetFWVersion(version)};
  for (std::int32_t r : results) EXPECT_EQ(r, KLY_ERR_FAIL);
  // The outputs were given recognisable values above, so these checks show that a failing call
  // leaves them as they were.
  EXPECT_EQ(media.fileCount, 7);
  EXPECT_STREQ(version, "abcd");
  EXPECT_FALSE(fs::exists(avi));
  EXPECT_TRUE(os.sleeps.empty());
  ExpectClosedAndUnlocked();
  KLY_HostFree(block);
  camera.Replug();
}

}  // namespace
}  // namespace kly
