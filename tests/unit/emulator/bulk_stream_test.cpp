// The memory transfer as the chip carries it out: what it streams, in what pieces, from
// where, and when it refuses to.
#include <gtest/gtest.h>

#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

using StreamTest = ChipTest;

// 100 bytes are rounded up to two 64-byte packets, 128 bytes. The address registers count 16-bit
// words, so they move on by 64.
TEST_F(StreamTest, SendsTheCountRoundedToWholePacketsFromTwiceTheWordAddress) {
  FillPattern(0x300000, 0x1000);
  StartTransfer(0x180010, 100);  // byte address 0x300020
  Outcome o;
  const auto data = Bulk(4096, &o);
  EXPECT_EQ(o, Outcome::kCompleted);
  EXPECT_EQ(data, MemoryAt(0x300020, 128));
  EXPECT_EQ(AddressRegisters(), 0x180010u + 64);  // the chip's address moved on
  Bulk(4096, &o);
  EXPECT_EQ(o, Outcome::kNever);  // nothing more comes
}

TEST_F(StreamTest, ReadsTakeTheStreamInOrderAndTheAddressAdvancesWithThem) {
  FillPattern(0x400000, 4096);
  StartTransfer(0x200000, 4096);
  for (std::uint32_t i = 0; i < 16; ++i) {
    // Each read of 256 bytes is four whole packets and moves the address by 128 words; sixteen of
    // them use up the 4096 bytes.
    EXPECT_EQ(Bulk(256), MemoryAt(0x400000 + 256 * i, 256)) << "read " << i;
    EXPECT_EQ(AddressRegisters(), 0x200000 + 128 * (i + 1));
  }
  EXPECT_EQ(camera.stream().left(), 0u);
}

TEST_F(StreamTest, ACountOfZeroStreamsNothing) {
  StartTransfer(0x140000, 0);
  Outcome o;
  Bulk(64, &o);
  EXPECT_EQ(o, Outcome::kNever);
  EXPECT_EQ(AddressRegisters(), 0x140000u);
}

TEST_F(StreamTest, AReadLargerThanWhatIsLeftGetsWhatIsLeft) {
  FillPattern(0x280000, 512);
  StartTransfer(0x140000, 300);  // 320 bytes in five packets
  EXPECT_EQ(Bulk(256).size(), 256u);
  // The first read took four of the five packets, so the remaining 64 bytes start 0x100 further
  // on. The read ends short instead of waiting for 4096 bytes.
  EXPECT_EQ(Bulk(4096), MemoryAt(0x280100, 64));
}

TEST_F(StreamTest, AReadEndingInsideAPacketOverflowsAndTakesNothing) {
  FillPattern(0x280000, 256);
  StartTransfer(0x140000, 256);
  Outcome o;
  // 100 is not a multiple of 64, so the second packet would not fit into the buffer. The read
  // fails without using up the first packet either: the next one starts again at 0x280000.
  Bulk(100, &o);
  EXPECT_EQ(o, Outcome::kFailed);
  EXPECT_EQ(Bulk(256), MemoryAt(0x280000, 256));
}

TEST_F(StreamTest, AddressesWrapAtTheEndOfMemory) {
  FillPattern(0xFFFFC0, 64);
  FillPattern(0, 64);
  // Word address 0x7FFFE0 is byte 0xFFFFC0, 64 bytes before the end of the 16 MiB memory, so the
  // second packet comes from address 0.
  StartTransfer(0x7FFFE0, 128);
  std::vector<std::uint8_t> expected = MemoryAt(0xFFFFC0, 64);
  const auto low = MemoryAt(0, 64);
  expected.insert(expected.end(), low.begin(), low.end());
  EXPECT_EQ(Bulk(128), expected);
}

TEST_F(StreamTest, LeavingTransferModeEndsTheStream) {
  StartTransfer(0x140000, 4096);
  EXPECT_EQ(Bulk(256).size(), 256u);
  W(0x2000, 0);
  Outcome o;
  Bulk(256, &o);
  EXPECT_EQ(o, Outcome::kNever);
  EXPECT_FALSE(camera.stream().active());
}

struct Gate {
  const char* name;
  std::uint8_t mode;     // transfer mode at the start
  std::uint8_t prepare;  // value written to 0x2301
  bool startTwice;       // a second start without a new preparation
  bool streams;
};

class StartGateTest : public ChipTest, public ::testing::WithParamInterface<Gate> {};

// Writes the registers one by one instead of calling StartTransfer, so that each case can spoil a
// single condition. The write of 2 to 0x27A1 is the start itself and must come after the mode and
// the preparation.
TEST_P(StartGateTest, StartsOnlyInTransferModeAndPrepared) {
  const Gate& g = GetParam();
  W(0x2000, g.mode);
  W(0x2710, 64);
  W(0x2713, 0);
  W(0x2714, 0);
  W(0x2715, 0x14);
  W(0x2301, g.prepare);
  W(0x27A1, 2);
  // Leaving transfer mode ends the first stream before anything is read. The second start then has
  // the right mode but no new preparation, and nothing may come: a start uses its preparation up.
  if (g.startTwice) {
    W(0x2000, 0);
    W(0x2000, g.mode);
    W(0x27A1, 2);
  }
  Outcome o;
  Bulk(64, &o);
  EXPECT_EQ(o, g.streams ? Outcome::kCompleted : Outcome::kNever);
}

INSTANTIATE_TEST_SUITE_P(Gates, StartGateTest,
                         ::testing::Values(Gate{"Mode4Prepared", 4, 0x13, false, true},
                                           Gate{"Idle", 0, 0x13, false, false},
                                           Gate{"Mode3", 3, 0x13, false, false},
                                           Gate{"NotPrepared", 4, 0x12, false, false},
                                           Gate{"PreparedOnceStartedTwice", 4, 0x13, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, RegisterBytesAreUnsignedAndWritesKeepTheLowByte) {
  W(0x0E15, 0x1FF);
  EXPECT_EQ(camera.Register(0x0E15), 0xFF);
  // The 0xAA bytes are guards that reveal a write beyond the one byte asked for.
  std::uint8_t data[4] = {0, 0xAA, 0xAA, 0xAA};
  ASSERT_TRUE(camera.Control(pipe, 0, 0, 0x0E15, 1, data, 1));
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[1], 0xAA);  // a one-byte data stage writes one byte
}

}  // namespace
}  // namespace kly::sim::test
