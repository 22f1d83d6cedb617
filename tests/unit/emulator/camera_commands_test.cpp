// Snap, delete and delete all as the camera carries them out: files stay packed behind
// each other from block 0x2800, so the free-space rule keeps telling the truth.
#include "emulator/camera_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "byte_order.h"
#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

// A picture has one record and so one entry in blocks; a clip has an entry for each of its
// records, the first of which opens the clip.
struct FileSpec {
  bool clip;
  std::vector<std::uint16_t> blocks;  // per record
  std::uint8_t tag;
};

// The product i * 31 repeats every 256 bytes, so i >> 8 is added to tell such stretches apart:
// with tag 1, byte 0 is 1 and byte 256 is 2. Data moved by the wrong number of blocks is then
// noticed.
std::uint8_t Tag(std::uint8_t tag, std::size_t i) {
  return static_cast<std::uint8_t>(tag + i * 31 + (i >> 8));
}

// Blocks a file takes up in memory. A picture also owns the thumbnail reserve behind its data:
// 0x10 blocks of picture take 16 + 160 = 176.
std::uint32_t Span(const FileSpec& f) {
  std::uint32_t n = 0;
  for (auto b : f.blocks) n += b;
  return f.clip ? n : n + kPictureThumbnailReserve;
}

// Appends a file packed behind the last one, every byte of its span tagged.
void AddFile(CameraMemory& m, const FileSpec& f) {
  // Read before any record is appended, because each new record moves the next free block.
  const std::uint32_t start = m.NextFreeBlock();
  std::uint32_t at = start;
  for (std::size_t r = 0; r < f.blocks.size(); ++r) {
    std::uint8_t rec[kRecordBytes] = {};
    rec[0] = !f.clip ? kRecordPicture : r == 0 ? kRecordClipFirst : kRecordClipMore;
    StoreLe16(rec + record::kStartBlock, at);
    StoreLe16(rec + record::kBlockCount, f.blocks[r]);
    if (!f.clip) StoreLe16(rec + record::kThumbBlock, at + f.blocks[r]);
    rec[record::kWidthUnits] = f.tag;  // to tell the records apart
    ASSERT_TRUE(m.AppendRecord(rec));
    at += f.blocks[r];
  }
  // Covers the thumbnail reserve as well, so a delete that moved only the picture's own blocks
  // would fail the comparison.
  for (std::size_t i = 0; i < std::size_t{Span(f)} * kBlockBytes; ++i)
    m.bytes()[std::size_t{start} * kBlockBytes + i] = Tag(f.tag, i);
}

// The directory lists exactly `files`, packed from the first file block, each with its
// bytes where its records say, and the memory given back is blank.
void ExpectPacked(const CameraMemory& m, const std::vector<FileSpec>& files,
                  std::uint32_t highWater) {
  // Directory records are numbered from 1, and k runs on across files because a clip takes
  // several.
  std::uint32_t k = 1;
  std::uint32_t at = kFirstFileBlock;
  for (const FileSpec& f : files) {
    const std::uint32_t start = at;
    for (std::size_t r = 0; r < f.blocks.size(); ++r, ++k) {
      const std::uint8_t* rec = m.Record(k);
      ASSERT_EQ(rec[0], !f.clip  ? kRecordPicture
                        : r == 0 ? kRecordClipFirst
                                 : kRecordClipMore)
          << "record " << k;
      ASSERT_EQ(rec[record::kWidthUnits], f.tag) << "record " << k;
      ASSERT_EQ(LoadLe16(rec + record::kStartBlock), at) << "record " << k;
      ASSERT_EQ(LoadLe16(rec + record::kBlockCount), f.blocks[r]);
      if (!f.clip) {
        ASSERT_EQ(LoadLe16(rec + record::kThumbBlock), at + f.blocks[r]);
      }
      at += f.blocks[r];
    }
    const std::uint8_t* data = m.bytes().data() + std::size_t{start} * kBlockBytes;
    for (std::size_t i = 0; i < std::size_t{Span(f)} * kBlockBytes; ++i)
      if (data[i] != Tag(f.tag, i)) FAIL() << "file " << int{f.tag} << " byte " << i;
    at = start + Span(f);
  }
  EXPECT_EQ(m.Record(k)[0], kRecordEnd);
  EXPECT_EQ(m.RecordCount(), k - 1);
  EXPECT_EQ(m.NextFreeBlock(), at);
  const auto* free = m.bytes().data() + std::size_t{at} * kBlockBytes;
  // A highWater below the end of the files, such as 0, gives an empty range, and then the check
  // for blank memory passes without looking at anything.
  const auto* high = m.bytes().data() + std::size_t{std::max(at, highWater)} * kBlockBytes;
  EXPECT_TRUE(std::all_of(free, high, [](std::uint8_t b) { return b == 0; }));
}

// The command names a file by the number of its first record, counted down from 0xD801: record 1
// is 0xD800, record 2 is 0xD7FF.
std::uint16_t DeleteValue(std::uint32_t first) {
  return static_cast<std::uint16_t>(0xD800 + 1 - first);
}

// The list files mirrors what the camera should hold. Add changes both; a test that snaps or
// deletes by command has to update the list itself before it calls ExpectPacked.
class CommandsTest : public ChipTest {
 protected:
  std::vector<FileSpec> files;
  void Add(const FileSpec& f) {
    AddFile(camera.memory(), f);
    files.push_back(f);
  }
  // Sums the records of the files before it: behind a picture and a clip of three records, the
  // file at index 2 starts at record 5.
  std::uint32_t FirstRecordOf(std::size_t file) const {
    std::uint32_t k = 1;
    for (std::size_t i = 0; i < file; ++i) k += static_cast<std::uint32_t>(files[i].blocks.size());
    return k;
  }
};

TEST_F(CommandsTest, SnapPlacesPicturesByTheFreeSpaceRule) {
  ASSERT_TRUE(C(6, 0, 3));
  ASSERT_TRUE(C(6, 0, 3));
  const CameraMemory& m = camera.memory();
  ASSERT_EQ(m.RecordCount(), 2u);
  const std::uint32_t blocks = (kPlaceholderScanBytes + 255) / 256;
  for (std::uint32_t k = 1; k <= 2; ++k) {
    const std::uint8_t* rec = m.Record(k);
    // The second picture starts behind the data of the first, rounded up to whole blocks, plus its
    // thumbnail reserve.
    const std::uint32_t start = kFirstFileBlock + (k - 1) * (blocks + kPictureThumbnailReserve);
    EXPECT_EQ(rec[0], kRecordPicture);
    EXPECT_EQ(LoadLe16(rec + record::kStartBlock), start);
    EXPECT_EQ(LoadLe16(rec + record::kThumbBlock), start + blocks);
    EXPECT_EQ(LoadLe16(rec + record::kBlockCount), blocks);
    EXPECT_EQ(rec[record::kWidthUnits], 40);
    EXPECT_EQ(rec[record::kHeightUnits], 30);
    EXPECT_EQ(LoadLe24(rec + record::kDataLength), kPlaceholderScanBytes);
    EXPECT_EQ(rec[record::kResolutionCode], 2);
  }
  EXPECT_EQ(m.Record(3)[0], kRecordEnd);
}

TEST_F(CommandsTest, SnapUsesThePictureMakerWhenOneIsPlugged) {
  int calls = 0;
  camera.pictureMaker = [&](CameraMemory& m) {
    ++calls;
    AddFile(m, {false, {3}, 0x42});
    return true;
  };
  ASSERT_TRUE(C(6, 0, 3));
  EXPECT_EQ(calls, 1);
  // Finding exactly this one file also shows that the built-in placeholder picture was not added
  // as well.
  ExpectPacked(camera.memory(), {{false, {3}, 0x42}}, 0);
}

TEST_F(CommandsTest, SnapOnAFullCameraIsAcceptedAndChangesNothing) {
  // One picture that leaves 100 blocks free: too few for the next one.
  const std::uint32_t room = camera.memory().FileLimitBlock() - kFirstFileBlock;
  std::uint8_t rec[kRecordBytes] = {};
  StoreLe16(rec + record::kStartBlock, kFirstFileBlock);
  // The data and its reserve together leave exactly 100 blocks. The next picture would need 160
  // for its reserve alone.
  StoreLe16(rec + record::kBlockCount, room - kPictureThumbnailReserve - 100);
  ASSERT_TRUE(camera.memory().AppendRecord(rec));
  const std::vector<std::uint8_t> before = camera.memory().bytes();
  EXPECT_TRUE(C(6, 0, 3));
  EXPECT_TRUE(camera.memory().bytes() == before);
}

TEST_F(CommandsTest, SnapWithAFullDirectoryChangesNothing) {
  std::uint8_t rec[kRecordBytes] = {};
  rec[0] = kRecordClipFirst;
  StoreLe16(rec + record::kStartBlock, kFirstFileBlock);
  // Appending fails once the directory is full, which ends the loop. The records claim no blocks,
  // so it is the number of records that runs out.
  while (camera.memory().AppendRecord(rec)) {
  }
  ASSERT_EQ(camera.memory().RecordCount(), kMaxDirectoryRecords);
  const std::vector<std::uint8_t> before = camera.memory().bytes();
  EXPECT_TRUE(C(6, 0, 3));
  EXPECT_TRUE(camera.memory().bytes() == before);
}

TEST_F(CommandsTest, DeletingAFileMovesTheFilesBehindItDown) {
  Add({false, {0x10}, 1});
  Add({true, {0x20, 0x08, 0x04}, 2});
  Add({false, {0x08}, 3});
  const std::uint32_t highWater = camera.memory().NextFreeBlock();
  // Record 2 opens the clip, so records 2 to 4 go and the picture in record 5 becomes record 2.
  ASSERT_TRUE(C(6, DeleteValue(2), 7));
  files.erase(files.begin() + 1);
  ExpectPacked(camera.memory(), files, highWater);
  // Picture 3 now lies right behind picture 1 and its reserve.
  EXPECT_EQ(LoadLe16(camera.memory().Record(2) + record::kStartBlock), 0x2800 + 0x10 + 160);
  // These slots held two clip records and the moved picture. Byte 0 is left out because it holds
  // the record type, and in record 3 that is now the end mark.
  for (std::uint32_t k = 3; k <= 5; ++k)
    EXPECT_TRUE(std::all_of(camera.memory().Record(k) + 1, camera.memory().Record(k) + 256,
                            [](std::uint8_t b) { return b == 0; }));
  ASSERT_TRUE(C(6, DeleteValue(1), 7));
  files.erase(files.begin());
  ExpectPacked(camera.memory(), files, highWater);
  // The numbers close up after a delete, so the same value now removes what was the third file.
  ASSERT_TRUE(C(6, DeleteValue(1), 7));
  ExpectPacked(camera.memory(), {}, highWater);
}

TEST_F(CommandsTest, ADeleteOfNoFileChangesNothing) {
  Add({true, {0x20, 0x08}, 1});
  Add({false, {0x08}, 2});
  const std::vector<std::uint8_t> before = camera.memory().bytes();
  // The clip has records 1 and 2 and the picture record 3, so 4 is the end mark.
  for (std::uint32_t first : {0u, 2u, 4u, 0x1000u}) {  // none, a further clip record, past the end
    EXPECT_TRUE(C(6, DeleteValue(first), 7)) << first;
    EXPECT_TRUE(camera.memory().bytes() == before) << first;
  }
}

TEST_F(CommandsTest, RandomSnapsAndDeletesKeepTheCameraPacked) {
  std::mt19937 random(20240607);
  std::uint32_t highWater = 0;
  std::uint8_t tag = 1;
  for (int step = 0; step < 60; ++step) {
    // Snaps about twice as often as it deletes, so that files pile up; an empty camera always
    // snaps.
    if (files.empty() || random() % 3 != 0) {
      FileSpec f{random() % 2 == 0, {}, tag++};
      const std::size_t records = f.clip ? 1 + random() % 4 : 1;
      for (std::size_t r = 0; r < records; ++r)
        f.blocks.push_back(static_cast<std::uint16_t>(1 + random() % 40));
      // The maker holds a reference to f, which ends with this branch. Each later snap installs a
      // new maker first, so the old one is not called again.
      camera.pictureMaker = [&f](CameraMemory& m) {
        AddFile(m, f);
        return true;
      };
      ASSERT_TRUE(C(6, 0, 3));
      files.push_back(f);
    } else {
      const std::size_t victim = random() % files.size();
      ASSERT_TRUE(C(6, DeleteValue(FirstRecordOf(victim)), 7));
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    // Only grows, because blocks used at any earlier step must be blank again once files have
    // moved down.
    highWater = std::max(highWater, camera.memory().NextFreeBlock());
    ExpectPacked(camera.memory(), files, highWater);
    ASSERT_TRUE(C(5, 0, 0));
    // The count is of files, not records: a clip of four records adds one.
    ASSERT_EQ(R(0x0E15), files.size());
    // A failed ASSERT inside ExpectPacked or AddFile only leaves that helper, so the loop has to
    // stop here itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(CommandsTest, DeleteAllLeavesAnEmptyCamera) {
  Add({false, {0x10}, 1});
  Add({true, {0x20, 0x08}, 2});
  const std::uint32_t highWater = camera.memory().NextFreeBlock();
  ASSERT_TRUE(C(2, 0, 5));
  ExpectPacked(camera.memory(), {}, highWater);
  // The two files had three records; the fourth is the old end mark.
  for (std::uint32_t k = 1; k <= 4; ++k)
    EXPECT_TRUE(std::all_of(camera.memory().Record(k) + 1, camera.memory().Record(k) + 256,
                            [](std::uint8_t b) { return b == 0; }));
  ASSERT_TRUE(C(5, 0, 0));
  EXPECT_EQ(R(0x0E15), 0);
  // A snap afterwards must start at the first file block again, which shows that the free space
  // was really given back.
  ASSERT_TRUE(C(6, 0, 3));
  EXPECT_EQ(LoadLe16(camera.memory().Record(1) + record::kStartBlock), kFirstFileBlock);
}

}  // namespace
}  // namespace kly::sim::test
