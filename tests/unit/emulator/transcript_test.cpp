// The transcript renders a whole memory transfer, refusals included, in the compact
// form tests compare against.
#include <gtest/gtest.h>

#include "unit/emulator/chip_fixture.h"

namespace kly::sim::test {
namespace {

using TranscriptTest = ChipTest;

TEST_F(TranscriptTest, RendersAMemoryTransfer) {
  camera.Register(0x2713) = 0x12;
  R(0x2000);
  R(0x2713);
  // The expected writes show how the arguments are split: 100 is 0x64 in 0x2710, and 0x140000 goes
  // low byte first into 0x2713 to 0x2715. This replaces the 0x12 set above.
  StartTransfer(0x140000, 100);
  Bulk(128);
  R(0x2713);  // the address moved on by 64 words
  // The transfer of 100 was used up by the 128 bytes before, so this read is rendered as "never".
  Bulk(64);
  C(5, 0, 8);
  // A value wider than a byte is rendered with four digits, not cut to FF.
  W(0x2000, 0x1FF);
  const std::vector<std::string> expected = {
      "R 2000->00", "R 2713->12", "W 2000=04",        "W 2710=64",  "W 2711=00", "W 2712=00",
      "W 2713=00",  "W 2714=00",  "W 2715=14",        "W 2301=13",  "W 27A1=02", "B 128/128",
      "R 2713->40", "B 64/never", "C 05 v0000 i0008", "W 2000=01FF"};
  EXPECT_EQ(camera.Rendered(), expected);
}

TEST_F(TranscriptTest, MarksRefusalsAndShowsOpensOnRequest) {
  camera.faults().FailRequest(0, 0x2000);
  W(0x2000, 4);
  R(0x2000);
  C(6, 0, 9);
  std::uint8_t buffer[64];
  camera.Read(pipe, buffer, 64, nullptr);
  camera.Close(pipe);
  camera.Open("nowhere");
  // The default rendering leaves out opens and closes, so four of the seven entries appear. The
  // first of the seven, an open, was recorded before the test body began.
  EXPECT_EQ(camera.Rendered(), (std::vector<std::string>{"W 2000=04 !", "R 2000 !",
                                                         "C 06 v0000 i0009 !", "B 64/never"}));
  const std::vector<std::string> all = camera.Rendered(RenderWhat::kAll);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front(), "O " + PipePath());
  EXPECT_EQ(all[5], "X " + PipePath());
  EXPECT_EQ(all[6], "O nowhere !");
}

TEST_F(TranscriptTest, EntriesCarryTheirFields) {
  // Drops what set-up recorded, so that the command is entry 0 and the read is entry 1. Setting a
  // register directly adds no entry.
  camera.ClearTranscript();
  camera.Register(0x0E15) = 0;
  C(5, 0, 0);
  R(0x0E15);
  ASSERT_EQ(camera.transcript().size(), 2u);
  const TranscriptEntry& read = camera.transcript()[1];
  EXPECT_EQ(read.kind, TranscriptEntry::Kind::kControl);
  EXPECT_EQ(read.path, PipePath());
  EXPECT_EQ(read.index, 0x0E15);
  EXPECT_EQ(read.direction, 1);
  EXPECT_EQ(read.data, 0);
  EXPECT_TRUE(read.accepted);
  camera.recordTranscript = false;
  R(0x0E15);
  EXPECT_EQ(camera.transcript().size(), 2u);
}

}  // namespace
}  // namespace kly::sim::test
