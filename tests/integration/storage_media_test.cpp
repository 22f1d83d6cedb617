// KLY_GetStorageMediaInfo: the directory read, the FileTable, free and used memory.
#include <gtest/gtest.h>

#include <cstring>

#include "api/library_state.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

// Both helpers report through gtest rather than return a verdict. ExpectEntry reads the table that
// the latest Info call left in the library, so Info comes first.
class StorageMediaTest : public test::CameraTest {
 protected:
  StorageMediaInfo Info(std::int32_t expect = KLY_OK) {
    // All fields start at -1, so a value the call never wrote cannot pass for a real 0.
    StorageMediaInfo info{-1, -1, -1};
    EXPECT_EQ(KLY_GetStorageMediaInfo(&info), expect);
    return info;
  }
  void ExpectEntry(std::int32_t n, std::int32_t kind, std::int32_t first, std::int32_t last) {
    const FileEntry* e = LookupFileEntry(n);
    // ASSERT_NE leaves this helper before e is dereferenced; the calling test still goes on.
    ASSERT_NE(e, nullptr) << "file " << n;
    EXPECT_EQ(e->kind, kind);
    EXPECT_EQ(e->first, first);
    EXPECT_EQ(e->last, last);
  }
};

TEST_F(StorageMediaTest, EmptyCameraReadsNoRecord) {
  const StorageMediaInfo info = Info();
  EXPECT_EQ(info.fileCount, 0);
  EXPECT_EQ(info.freeBytes, 14155776);
  EXPECT_EQ(info.usedBytes, 0);
  // These two requests are the whole transcript: after the answer 00 no address is written and no
  // record fetched.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"C 05 v0000 i0000", "R 0E15->00"}));
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{1000}));
}

TEST_F(StorageMediaTest, TwoPicturesGiveTheirEntriesAndTheFreeSpaceRule) {
  AddRecord(0x00, 0x2800, 0x100);
  AddRecord(0x00, 0x2900, 0x100);
  const StorageMediaInfo info = Info();
  EXPECT_EQ(info.fileCount, 2);
  // The last picture ends at block 0x2900 + 0x100 = 0x2A00, and 160 (0xA0) blocks are kept for its
  // thumbnail: 0x2AA0 * 256 = 0x2AA000. That leaves 0x1000000 - 0x2AA000 = 0xD56000 free, and
  // 0x2AA000 - 0x280000 = 0x2A000 is used.
  EXPECT_EQ(info.freeBytes, 0xD56000);
  EXPECT_EQ(info.usedBytes, 0x2A000);
  ExpectEntry(1, 1, 1, 1);
  ExpectEntry(2, 1, 2, 2);
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{1000, 100}));
  // Each record is one 256-byte transfer, from the top of memory downwards, and the
  // reading stops at the end record.
  const std::vector<std::string> seen = Requests();
  std::vector<std::string> addresses;
  for (const std::string& l : seen) {
    if (l.rfind("W 2713=", 0) == 0 || l.rfind("W 2714=", 0) == 0 || l.rfind("W 2715=", 0) == 0)
      addresses.push_back(l);
  }
  // Per transfer: the address written, then the saved address restored.
  ASSERT_EQ(addresses.size(), 2u * 6);  // the record count says two: no third read
  // Low, middle and high byte make 0x7FFF80, and the second transfer has 0x7FFF00. A step of 0x80
  // for 256 bytes means that the addresses count 16-bit words.
  EXPECT_EQ(addresses[0], "W 2713=80");
  EXPECT_EQ(addresses[1], "W 2714=FF");
  EXPECT_EQ(addresses[2], "W 2715=7F");
  EXPECT_EQ(addresses[6], "W 2713=00");
  EXPECT_EQ(addresses[7], "W 2714=FF");
  EXPECT_EQ(addresses[8], "W 2715=7F");
}

TEST_F(StorageMediaTest, ClipRecordsMakeOneEntryAndAClipAtTheEndHasNoThumbnailReserve) {
  // Type 0x08 opens a clip and 0x80 continues it, so records 1 to 3 become file 1. The picture in
  // record 4 ends at 0x28E0, and the 0xA0 blocks up to 0x2980 leave room for its thumbnail.
  AddRecord(0x08, 0x2800, 0x40);
  AddRecord(0x80, 0x2840, 0x40);
  AddRecord(0x80, 0x2880, 0x40);
  AddRecord(0x00, 0x28C0, 0x20);
  AddRecord(0x08, 0x2980, 0x30);
  const StorageMediaInfo info = Info();
  EXPECT_EQ(info.fileCount, 3);
  ExpectEntry(1, 2, 1, 3);
  ExpectEntry(2, 1, 4, 4);
  ExpectEntry(3, 2, 5, 5);
  // With a clip last, used memory stops at its final block: 0x29B000 - 0x280000 = 0x1B000, without
  // the 0xA000 bytes that a picture in last place adds.
  EXPECT_EQ(info.usedBytes, (0x2980 + 0x30) * 256 - 0x280000);
  EXPECT_EQ(info.freeBytes + info.usedBytes, 0xD80000);
}

TEST_F(StorageMediaTest, SmallMemoryConfigurationReadsBelow0x400000) {
  // The configuration is set before Record(1) is asked for, because the directory's place depends
  // on it.
  camera.memory().memoryConfiguration = 3;
  camera.Register(0x2705) = 3;
  camera.memory().Record(1)[0] = 0xFF;  // the empty directory at its small-memory place
  AddRecord(0x00, 0x2800, 0x10);
  EXPECT_EQ(Info().fileCount, 1);
  bool sawSmallTop = false;
  const std::vector<std::string> seen = Requests();
  // Three consecutive writes are matched so that the bytes belong to one address, 0x3FFF80; the
  // larger memory starts at 0x7FFF80 instead.
  for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
    if (seen[i] == "W 2713=80" && seen[i + 1] == "W 2714=FF" && seen[i + 2] == "W 2715=3F")
      sawSmallTop = true;
  }
  EXPECT_TRUE(sawSmallTop);
}

TEST_F(StorageMediaTest, CameraNowEmptyDropsTheOldTable) {
  AddRecord(0x00, 0x2800, 0x10);
  ASSERT_EQ(Info().fileCount, 1);
  camera.memory().Record(1)[0] = 0xFF;  // emptied behind the library's back
  EXPECT_EQ(Info().fileCount, 0);
  EXPECT_EQ(LookupFileEntry(1), nullptr);
  FileInfo fi{};
  EXPECT_EQ(KLY_GetFileInfo(1, &fi), KLY_ERR_FAIL);
}

// Past 255 records the record count needs its high byte: 250 pictures, a clip of 100
// records and 4 more pictures are 255 files in 354 records.
TEST_F(StorageMediaTest, ADirectoryOfMoreThan256Records) {
  constexpr std::uint16_t kBlocks = 0x10;
  std::uint16_t start = 0x2800;
  auto add = [&](std::uint8_t type) {
    AddRecord(type, start, kBlocks);
    start += kBlocks;
  };
  for (int i = 0; i < 250; ++i) add(0x00);
  add(0x08);
  for (int i = 0; i < 99; ++i) add(0x80);
  for (int i = 0; i < 4; ++i) add(0x00);
  const StorageMediaInfo info = Info();
  EXPECT_EQ(info.fileCount, 255);
  ExpectEntry(250, 1, 250, 250);
  // From the clip on, file and record numbers part: file 251 spans records 251 to 350, so file 252
  // is record 351 and file 255 is record 354.
  ExpectEntry(251, 2, 251, 350);
  ExpectEntry(252, 1, 351, 351);
  ExpectEntry(255, 1, 354, 354);
  // 354 records of 0x10 blocks bring start to 0x3E20, so end is 0x3EC0 * 256 = 0x3EC000. The sum
  // is done in int and does not wrap at 16 bits.
  const std::int32_t end = (start + 160) * 256;  // the last picture's end and thumbnail
  EXPECT_EQ(info.usedBytes, end - 0x280000);
  EXPECT_EQ(info.freeBytes, 0x1000000 - end);
  FileInfo clip{};
  ASSERT_EQ(KLY_GetFileInfo(251, &clip), KLY_OK);
  EXPECT_EQ(clip.kind, 2);
  EXPECT_EQ(clip.fileSize, 100u * kBlocks * 256);
}

TEST_F(StorageMediaTest, FilesWithoutRecordsGiveAnEmptyTable) {
  AddRecord(0x00, 0x2800, 0x10);
  AddRecord(0x00, 0x2810, 0x10);
  ASSERT_EQ(Info().fileCount, 2);
  // Only the reported count changes. Both records stay in the camera's memory, and the first
  // call's table is there to be dropped.
  camera.reportedRecordCount = 0;
  ClearTranscript();
  const StorageMediaInfo info = Info();
  EXPECT_EQ(info.fileCount, 0);
  EXPECT_EQ(info.freeBytes, 0xD80000);
  EXPECT_EQ(info.usedBytes, 0);
  EXPECT_EQ(LookupFileEntry(1), nullptr);
  EXPECT_EQ(os.liveBlocks, 0);  // no DirectoryBuffer is held for no records
  for (const std::string& l : Requests()) EXPECT_NE(l[0], 'B') << "no record is read";
}

TEST_F(StorageMediaTest, FaultSweepFailsCleanlyAndDiscardsTheTable) {
  AddRecord(0x00, 0x2800, 0x100);
  AddRecord(0x08, 0x2900, 0x100);
  AddRecord(0x80, 0x2A00, 0x100);
  StorageMediaInfo info{-1, -1, -1};
  std::int32_t result = KLY_OK;
  auto reset = [&] {
    KLY_Close();
    info = {-1, -1, -1};
    camera.faults().Clear();
    // A transfer cut short leaves the chip in transfer mode, and the next preparation
    // then makes one request fewer: every run starts from the same chip.
    camera.Register(0x2000) = 0;
  };
  auto scenario = [&] { result = KLY_GetStorageMediaInfo(&info); };
  for (test::FaultPlan* plan : {&os.controls, &os.bulkReads, &os.allocations}) {
    const std::uint32_t points = test::SweepFaults(*plan, reset, scenario, [&](std::uint32_t k) {
      // Every request, read and allocation of the call matters: none fails unnoticed.
      EXPECT_EQ(result, KLY_ERR_FAIL) << "fault " << k;
      EXPECT_EQ(info.fileCount, -1) << "fault " << k;
      EXPECT_EQ(LookupFileEntry(1), nullptr) << "fault " << k;
      ExpectClosedAndUnlocked();
    });
    EXPECT_GT(points, 0u);
  }
  KLY_Close();
  EXPECT_EQ(os.liveBlocks, 0);
  EXPECT_EQ(os.liveHeap, 0);
}

// The chip's preparation for the directory read: the transfer mode set (from stale,
// from idle), the directory prepared, the memory configuration read. One access of it
// refused, or carried out with its answer lost, fails the call before anything of the
// old directory is let go: the table still names the files it named, and nothing is
// read from where the directory might lie.
struct PreparationFault {
  const char* name;
  std::uint8_t modeBefore;  // register 0x2000 when the call begins
  const char* access;       // the preparation's access that fails, as the transcript has it
  bool answerLost;          // carried out by the camera, the answer lost on the way back
};

void PrintTo(const PreparationFault& c, std::ostream* os) { *os << c.name; }

class PreparationFaultTest : public StorageMediaTest,
                             public ::testing::WithParamInterface<PreparationFault> {};

TEST_P(PreparationFaultTest, FailsTheCallAndKeepsTheTable) {
  const PreparationFault& c = GetParam();
  AddRecord(0x00, 0x2800, 0x100);
  AddRecord(0x08, 0x2900, 0x100);
  ASSERT_EQ(Info().fileCount, 2);
  FileInfo before{};
  ASSERT_EQ(KLY_GetFileInfo(2, &before), KLY_OK);
  AddRecord(0x00, 0x2A00, 0x100);  // a picture taken since: a read would now see three

  // The access's place among the call's control requests, from a run without faults.
  camera.Register(0x2000) = c.modeBefore;
  ClearTranscript();
  StorageMediaInfo probe{};
  ASSERT_EQ(KLY_GetStorageMediaInfo(&probe), KLY_OK);
  ASSERT_EQ(probe.fileCount, 3);
  std::uint32_t point = 0;
  std::uint32_t controls = 0;
  for (const std::string& l : Requests()) {
    if (l[0] == 'B') continue;
    ++controls;
    if (point == 0 && l.rfind(c.access, 0) == 0) point = controls;
  }
  ASSERT_NE(point, 0u) << c.access << " is not in the call";
  camera.memory().Record(3)[0] = 0xFF;  // back to the two files of the table
  ASSERT_EQ(Info().fileCount, 2);
  AddRecord(0x00, 0x2A00, 0x100);

  camera.Register(0x2000) = c.modeBefore;
  ClearTranscript();
  (c.answerLost ? os.controlAnswers : os.controls).Arm(point);
  const StorageMediaInfo info = Info(KLY_ERR_FAIL);
  os.DisarmAll();
  EXPECT_EQ(info.fileCount, -1);
  EXPECT_EQ(info.freeBytes, -1);
  EXPECT_EQ(info.usedBytes, -1);
  ExpectClosedAndUnlocked();
  for (const std::string& l : Requests()) EXPECT_NE(l[0], 'B') << "no record is read";

  ExpectEntry(1, 1, 1, 1);
  ExpectEntry(2, 2, 2, 2);
  EXPECT_EQ(LookupFileEntry(3), nullptr);
  FileInfo after{};
  ASSERT_EQ(KLY_GetFileInfo(2, &after), KLY_OK);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  EXPECT_EQ(Info().fileCount, 3);  // the next call reads the camera as it is
}

INSTANTIATE_TEST_SUITE_P(
    EachAccess, PreparationFaultTest,
    ::testing::Values(PreparationFault{"ModeReadRefused", 0, "R 2000", false},
                      PreparationFault{"ModeReadAnswerLost", 0, "R 2000", true},
                      PreparationFault{"ModeFromStaleToIdleRefused", 3, "W 2000=00", false},
                      PreparationFault{"ModeFromStaleToTransferRefused", 3, "W 2000=04", false},
                      PreparationFault{"ModeFromIdleToTransferRefused", 0, "W 2000=04", false},
                      PreparationFault{"DirectoryPrepareRefused", 0, "W 2306=01", false},
                      PreparationFault{"DirectoryPrepareAnswerLost", 0, "W 2306=01", true},
                      PreparationFault{"ConfigurationReadRefused", 0, "R 2705", false},
                      PreparationFault{"ConfigurationReadAnswerLost", 0, "R 2705", true}),
    [](const ::testing::TestParamInfo<PreparationFault>& i) { return std::string(i.param.name); });

TEST_F(StorageMediaTest, ConnectionIsOpenedOnDemandAndKeptAfterSuccess) {
  EXPECT_FALSE(ConnectionOpen());
  Info();
  EXPECT_TRUE(ConnectionOpen());
}

}  // namespace
}  // namespace kly
