// The counts and the version become readable only through their commands, as on the
// chip: a library that skips a command reads stale values.
#include <gtest/gtest.h>

#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

using LatchTest = ChipTest;

TEST_F(LatchTest, PowerOnRegisters) {
  EXPECT_EQ(R(0x2705), 4);
  EXPECT_EQ(R(0x2000), 0);
  // The version already stands in the camera at power-on, yet VersionIsReadableOnlyAsLatched finds
  // 0 at 0x0E09 until command 5 with index 4 has run.
  EXPECT_EQ(camera.Register(0x0E09), 1);
  EXPECT_EQ(camera.Register(0x0E0A), 0x2E);
  EXPECT_EQ(camera.Register(0x0E0B), 0);
  EXPECT_EQ(camera.Register(0x0E0C), 5);
}

TEST_F(LatchTest, FileCountIsStaleUntilLatched) {
  TakePlaceholderPicture(camera.memory());
  TakePlaceholderPicture(camera.memory());
  EXPECT_EQ(R(0x0E15), 0);
  ASSERT_TRUE(C(5, 0, 0));
  EXPECT_EQ(R(0x0E15), 2);
  ASSERT_TRUE(C(6, 0, 3));  // a new picture
  // The new picture leaves the latched count alone: three files are stored, but 2 is what reads
  // back until the next latch.
  EXPECT_EQ(R(0x0E15), 2);
  ASSERT_TRUE(C(5, 0, 0));
  EXPECT_EQ(R(0x0E15), 3);
}

TEST_F(LatchTest, RecordCountGoesToItsLowAndHighRegisters) {
  std::uint8_t rec[kRecordBytes] = {};
  rec[0] = kRecordClipFirst;
  camera.memory().AppendRecord(rec);
  rec[0] = kRecordClipMore;
  // One first record and 299 continuations make 300 records but a single file, which is why the
  // file count at the end is 1.
  for (int i = 1; i < 300; ++i) camera.memory().AppendRecord(rec);
  EXPECT_EQ(R(0x0E19), 0);
  ASSERT_TRUE(C(5, 0, 8));
  // 300 is 0x012C, so 0x0E19 gets 0x2C and 0x0E20 gets 0x01. The high byte does not go to the
  // neighbouring 0x0E1A, which must stay 0.
  EXPECT_EQ(R(0x0E19), 300 & 0xFF);
  EXPECT_EQ(R(0x0E20), 300 >> 8);
  EXPECT_EQ(R(0x0E1A), 0);
  EXPECT_EQ(R(0x0E15), 0);  // the file count was not latched
  ASSERT_TRUE(C(5, 0, 0));
  EXPECT_EQ(R(0x0E15), 1);
}

TEST_F(LatchTest, VersionIsReadableOnlyAsLatched) {
  EXPECT_EQ(R(0x0E09), 0);
  ASSERT_TRUE(C(5, 0, 4));
  EXPECT_EQ(R(0x0E09), 1);
  EXPECT_EQ(R(0x0E0A), 0x2E);
  EXPECT_EQ(R(0x0E0B), 0);
  EXPECT_EQ(R(0x0E0C), 5);
  // A change to the stored value does not show by itself: 1 still reads back until the command is
  // repeated.
  camera.Register(0x0E09) = 0x31;
  EXPECT_EQ(R(0x0E09), 1);
  ASSERT_TRUE(C(5, 0, 4));
  EXPECT_EQ(R(0x0E09), 0x31);
}

TEST_F(LatchTest, ReportedCountsOverrideTheDirectory) {
  camera.reportedFileCount = 9;
  camera.reportedRecordCount = 0x0102;
  ASSERT_TRUE(C(5, 0, 0));
  ASSERT_TRUE(C(5, 0, 8));
  EXPECT_EQ(R(0x0E15), 9);
  EXPECT_EQ(R(0x0E19), 0x02);
  EXPECT_EQ(R(0x0E20), 0x01);
}

TEST_F(LatchTest, MemoryConfigurationRegisterIsTheMemorysLayout) {
  // The register and memoryConfiguration are one value seen from two sides, so a change through
  // either must show in the other. Configuration 3 puts record 1 at 0x7FFF00.
  camera.Register(0x2705) = 3;
  EXPECT_EQ(camera.memory().memoryConfiguration, 3);
  EXPECT_EQ(camera.memory().RecordOffset(1), 0x3FFF80u * 2);
  camera.memory().memoryConfiguration = 4;
  EXPECT_EQ(R(0x2705), 4);
}

TEST_F(LatchTest, UnknownCommandsAreRefused) {
  EXPECT_FALSE(C(5, 0, 1));
  EXPECT_FALSE(C(6, 0, 9));
  EXPECT_FALSE(C(2, 0, 4));
  EXPECT_FALSE(C(9, 0, 0));
  EXPECT_TRUE(C(6, 0x1234, 7));  // a delete of no file is still a delete command
}

}  // namespace
}  // namespace kly::sim::test
