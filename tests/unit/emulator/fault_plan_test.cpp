// The fault plan: which request or read goes wrong, and that a refused request has no
// effect on the chip.
#include <gtest/gtest.h>

#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

using FaultTest = ChipTest;

TEST_F(FaultTest, TheKthControlRequestFromArmingIsRefusedAndNotCarriedOut) {
  W(0x2000, 3);  // before arming: not counted
  // Counting starts at 1 with the next request: the write to 0x2306 is the first, the write of 4
  // to 0x2000 the second, so 0x2000 still holds 3.
  camera.faults().FailControl(2);
  EXPECT_TRUE(W(0x2306, 1));
  EXPECT_FALSE(W(0x2000, 4));
  EXPECT_TRUE(W(0x2301, 0x13));
  EXPECT_EQ(camera.Register(0x2000), 3);
  // The refused request is counted along with the two that went through.
  EXPECT_EQ(camera.faults().controlsSeen(), 3u);
  camera.faults().FailControl(1);  // counting starts again
  // Register reads are control requests too and use up the count; the fault fires once, so the
  // same read then succeeds.
  EXPECT_FALSE(R(0x2000).has_value());
  EXPECT_TRUE(R(0x2000).has_value());
}

TEST_F(FaultTest, MatchingRequestsFailUntilCleared) {
  // A fault matches on request and index, not direction: W and R both send request 0 with the
  // register as index, so both fail.
  camera.faults().FailRequest(0, 0x2713);
  camera.faults().FailRequest(5, 8);
  EXPECT_FALSE(W(0x2713, 1));
  EXPECT_FALSE(R(0x2713).has_value());
  EXPECT_TRUE(W(0x2714, 1));
  EXPECT_FALSE(C(5, 0, 8));
  EXPECT_TRUE(C(5, 0, 0));
  camera.faults().ClearRequestFaults();
  EXPECT_TRUE(W(0x2713, 1));
}

TEST_F(FaultTest, ALostAnswerIsOfARequestCarriedOutOnce) {
  camera.faults().LoseAnswerOf(0, 0x2306);
  EXPECT_TRUE(W(0x2301, 0x13));  // another request goes through
  EXPECT_FALSE(W(0x2306, 1));
  EXPECT_EQ(camera.Register(0x2306), 1);  // done all the same
  // The loss is used up by the first match, so the same register answers again.
  EXPECT_TRUE(W(0x2306, 0));
  EXPECT_EQ(camera.Register(0x2306), 0);
}

struct ReadCase {
  const char* name;
  ReadFault fault;
  std::uint32_t shortBytes;
  Outcome outcome;
  std::size_t got;
  std::uint32_t leftAfter;  // of the 512-byte stream
};

class ReadFaultTest : public ChipTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaultTest, SecondReadGoesWrongAsPlanned) {
  const ReadCase& c = GetParam();
  FillPattern(0x280000, 1024);
  // The start is given in 16-bit words: 0x140000 * 2 is byte address 0x280000.
  StartTransfer(0x140000, 1024);
  camera.faults().FailRead(2, c.fault, c.shortBytes);
  ASSERT_EQ(Bulk(256), MemoryAt(0x280000, 256));
  Outcome o;
  const auto data = Bulk(256, &o);
  EXPECT_EQ(o, c.outcome);
  EXPECT_EQ(data.size(), c.got);
  EXPECT_EQ(data, MemoryAt(0x280100, c.got));
  EXPECT_EQ(camera.stream().left(), c.leftAfter);
  EXPECT_EQ(Bulk(256).size(), 256u);  // the third read is fine again
}

// The first read leaves 1024 - 256 = 768 bytes. A refused or never-ending read takes nothing, the
// short one takes 100 (668 left), and the pending one all 256 (512 left).
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    ::testing::Values(ReadCase{"Refused", ReadFault::kRefused, 0, Outcome::kFailed, 0, 768},
                      ReadCase{"Short", ReadFault::kShort, 100, Outcome::kCompleted, 100, 668},
                      ReadCase{"Never", ReadFault::kNever, 0, Outcome::kNever, 0, 768},
                      ReadCase{"Pending", ReadFault::kPending, 0, Outcome::kPending, 256, 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, ReadsCanAllCompleteLater) {
  FillPattern(0x280000, 128);
  StartTransfer(0x140000, 128);
  // Unlike FailRead, this holds for both reads; Bulk keeps the bytes of a pending read, so the
  // data can still be compared.
  camera.faults().readsPend = true;
  Outcome o;
  EXPECT_EQ(Bulk(64, &o), MemoryAt(0x280000, 64));
  EXPECT_EQ(o, Outcome::kPending);
  EXPECT_EQ(Bulk(64, &o), MemoryAt(0x280040, 64));
  EXPECT_EQ(o, Outcome::kPending);
  EXPECT_EQ(camera.faults().readsSeen(), 2u);
}

}  // namespace
}  // namespace kly::sim::test
