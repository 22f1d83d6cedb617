// The register sequence of a camera memory transfer, read off the emulator's transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device/memory_transfer.h"
#include "support/camera_fixture.h"

namespace kly {
namespace {

using Lines = std::vector<std::string>;

// What the chip must see for a transfer of `count` bytes from word address 0x123456,
// with the address registers holding 0x00, 0x00, 0x00 before and the given mode.
Lines ExpectedTransfer(std::uint8_t mode, std::uint32_t count, const Lines& reads) {
  char buf[32];
  Lines l;
  std::snprintf(buf, sizeof buf, "R 2000->%02X", mode);
  l.push_back(buf);
  // The mode register has to hold 4 before the count is sent. A reading of 3 goes through 0 first,
  // 0 is set to 4 directly, and 4 needs no write.
  if (mode == 3) l.insert(l.end(), {"W 2000=00", "W 2000=04"});
  if (mode == 0) l.push_back("W 2000=04");
  // The count goes out low byte first: 4196 is 0x1064, so the registers get 64, 10 and 00.
  for (int i = 0; i < 3; ++i) {
    std::snprintf(buf, sizeof buf, "W %04X=%02X", 0x2710 + i, (count >> (8 * i)) & 0xFF);
    l.push_back(buf);
  }
  // The old address is read before the new one is written, also low byte first, so that it can be
  // put back after the bulk reads.
  l.insert(l.end(), {"R 2713->00", "R 2714->00", "R 2715->00", "W 2713=56", "W 2714=34",
                     "W 2715=12", "W 2301=13", "W 27A1=02"});
  l.insert(l.end(), reads.begin(), reads.end());
  // The address registers get back their earlier zeros, and writing 0 to the mode register comes
  // last.
  l.insert(l.end(), {"W 2713=00", "W 2714=00", "W 2715=00", "W 2000=00"});
  return l;
}

// The lines in reads show the bytes asked for and the bytes received: "B 128/128" is a full read
// of 128.
struct TransferCase {
  bool unit4K;
  std::uint32_t count;
  Lines reads;
};

class MemoryTransferTest : public test::CameraTest,
                           public ::testing::WithParamInterface<TransferCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenConnection(), KLY_OK);
    // The address counts 16-bit words, so the data starts at byte 0x123456 * 2. Since 13 is odd,
    // 256 neighbouring bytes all differ, and a slip of a few bytes shows.
    for (std::uint32_t i = 0; i < 0x20000; ++i)
      camera.memory().bytes()[0x123456 * 2 + i] = static_cast<std::uint8_t>(i * 13 + 1);
    // Drops the requests made while opening, so that the transcript begins with the transfer.
    ClearTranscript();
  }
  std::int32_t Read(bool unit4K, std::uint32_t count, std::uint8_t* dest) {
    return unit4K ? ReadCameraMemory4K(0x123456, count, dest)
                  : ReadCameraMemory256(0x123456, count, dest);
  }
};

TEST_P(MemoryTransferTest, SequenceAndDataForEachCountAndUnit) {
  const TransferCase& c = GetParam();
  // Reads come in whole 64-byte packets, so up to 63 bytes may land behind the count. The slack
  // holds these and the untouched byte checked below.
  std::vector<std::uint8_t> dest(c.count + 64 + 16, 0xEE);
  ASSERT_EQ(Read(c.unit4K, c.count, dest.data()), KLY_OK);
  // A count of 0 still sends the whole register sequence, just without a bulk read.
  EXPECT_EQ(Requests(), ExpectedTransfer(0, c.count, c.reads));
  for (std::uint32_t i = 0; i < c.count; ++i) {
    ASSERT_EQ(dest[i], static_cast<std::uint8_t>(i * 13 + 1)) << "byte " << i;
  }
  // Only the last packet's padding is written behind the count.
  const std::uint32_t rounded = (c.count + 63) / 64 * 64;
  // For 100 bytes the read is 128, so dest[128] must still hold the fill. For a count of 0 this is
  // dest[0].
  EXPECT_EQ(dest[rounded], 0xEE);
  EXPECT_EQ(camera.Register(0x2000), 0);
}

// The two units differ once the count exceeds 256: 4096 bytes are one read in the large unit and
// sixteen in the small one. The 4196 case adds a tail of 100 bytes, read as 128.
INSTANTIATE_TEST_SUITE_P(
    Counts, MemoryTransferTest,
    ::testing::Values(TransferCase{true, 0, {}}, TransferCase{false, 0, {}},
                      TransferCase{true, 100, {"B 128/128"}}, TransferCase{false, 100, {"B 128/128"}},
                      TransferCase{true, 200, {"B 256/256"}}, TransferCase{false, 200, {"B 256/256"}},
                      TransferCase{true, 256, {"B 256/256"}}, TransferCase{false, 256, {"B 256/256"}},
                      TransferCase{true, 4096, {"B 4096/4096"}},
                      TransferCase{false, 4096, Lines(16, "B 256/256")},
                      TransferCase{true, 4196, {"B 4096/4096", "B 128/128"}}),
    [](const auto& info) {
      return std::string(info.param.unit4K ? "Unit4K_" : "Unit256_") +
             std::to_string(info.param.count);
    });

// A suite of its own, since GoogleTest does not allow TEST_F and TEST_P in one suite. It reuses
// SetUp and the data pattern, but its tests have no parameter and must not call GetParam.
class TransferModeTest : public MemoryTransferTest {};

TEST_F(TransferModeTest, ModeReadingDecidesWhatIsWrittenBeforeTheCount) {
  for (std::uint8_t mode : {0, 3, 4}) {
    camera.Register(0x2000) = mode;
    ClearTranscript();
    std::uint8_t dest[256];
    ASSERT_EQ(ReadCameraMemory4K(0x123456, 100, dest), KLY_OK);
    EXPECT_EQ(Requests(), ExpectedTransfer(mode, 100, {"B 128/128"})) << "mode " << int(mode);
  }
}

TEST_F(TransferModeTest, AddressRegistersAreRestored) {
  camera.Register(0x2713) = 0x11;
  camera.Register(0x2714) = 0x22;
  camera.Register(0x2715) = 0x33;
  std::vector<std::uint8_t> dest(8192);
  // Two units of 4096 are read, and the old address must come back after the last of them.
  ASSERT_EQ(ReadCameraMemory4K(0x123456, 8192, dest.data()), KLY_OK);
  EXPECT_EQ(camera.Register(0x2713), 0x11);
  EXPECT_EQ(camera.Register(0x2714), 0x22);
  EXPECT_EQ(camera.Register(0x2715), 0x33);
}

TEST_F(TransferModeTest, FailureAtEachRegisterStepStopsAtOnce) {
  const Lines full = ExpectedTransfer(0, 100, {"B 128/128"});
  // Counts control requests only, because FailControl does not number bulk reads. The step index
  // would be one too high after the bulk line.
  std::uint32_t controlsSoFar = 0;
  for (std::size_t step = 0; step < full.size(); ++step) {
    if (full[step][0] == 'B') continue;
    ++controlsSoFar;
    // The previous round stopped midway and may have left mode 4 or part of the new address
    // behind, which would change the readings expected here.
    for (std::uint16_t r : {0x2000, 0x2713, 0x2714, 0x2715}) camera.Register(r) = 0;
    ClearTranscript();
    camera.faults().FailControl(controlsSoFar);
    std::uint8_t dest[128];
    EXPECT_EQ(ReadCameraMemory4K(0x123456, 100, dest), KLY_ERR_FAIL) << full[step];
    const Lines seen = Requests();
    // Not even the idle write follows a refused register request, unlike after a failed bulk read.
    ASSERT_EQ(seen.size(), step + 1) << "nothing is sent after the failed " << full[step];
    // A refused read shows no answer.
    const std::string refused =
        full[step][0] == 'R' ? full[step].substr(0, 6) + " !" : full[step] + " !";
    // For a read the answer is cut off: "R 2000->00" becomes "R 2000 !".
    EXPECT_EQ(seen.back(), refused);
    // Zero disarms the fault before the next round.
    camera.faults().FailControl(0);
  }
}

TEST_F(TransferModeTest, ShortOrRefusedBulkReadSetsTheChipIdle) {
  struct Case {
    sim::ReadFault fault;
    const char* seen;
  };
  for (const Case& c : {Case{sim::ReadFault::kShort, "B 4096/4000"}, Case{sim::ReadFault::kRefused, "B 4096 !"}}) {
    camera.Register(0x2000) = 0;
    // A nonzero old address, so that a restore would show up as further writes before the idle
    // one.
    camera.Register(0x2713) = 0x77;
    ClearTranscript();
    camera.faults().FailRead(1, c.fault, 4000);
    std::vector<std::uint8_t> dest(8192);
    EXPECT_EQ(ReadCameraMemory4K(0x123456, 8192, dest.data()), KLY_ERR_FAIL);
    const Lines seen = Requests();
    ASSERT_GE(seen.size(), 2u);
    // The failed read is followed directly by the idle write, so the second 4096 bytes are never
    // asked for.
    EXPECT_EQ(seen[seen.size() - 2], c.seen);
    EXPECT_EQ(seen.back(), "W 2000=00");  // idle, and the address is not restored
    EXPECT_EQ(camera.Register(0x2000), 0);
    camera.faults().Clear();
  }
}

TEST_F(TransferModeTest, ReadThatNeverCompletesTimesOutAfter5000msOnTheVirtualClock) {
  camera.faults().FailRead(1, sim::ReadFault::kNever);
  os.sleeps.clear();
  std::uint8_t dest[256];
  EXPECT_EQ(ReadCameraMemory4K(0x123456, 256, dest), KLY_ERR_FAIL);
  // The wait is recorded by the test platform as a single sleep of 5000.
  EXPECT_EQ(os.sleeps, (std::vector<std::uint32_t>{5000}));
  EXPECT_EQ(Requests().back(), "W 2000=00");
}

TEST_F(TransferModeTest, PendingReadsDeliverTheSameBytes) {
  camera.faults().readsPend = true;
  // The tail of 100 bytes arrives as 128, so the buffer must be larger than the count.
  std::vector<std::uint8_t> dest(4096 + 128);
  ASSERT_EQ(ReadCameraMemory4K(0x123456, 4196, dest.data()), KLY_OK);
  for (std::uint32_t i = 0; i < 4196; ++i) ASSERT_EQ(dest[i], static_cast<std::uint8_t>(i * 13 + 1));
  EXPECT_TRUE(os.sleeps.empty());
}

TEST_F(TransferModeTest, CountBeyond24BitsFailsInsteadOfReadingNothing) {
  // The chip hears 100 (the low 24 bits); the reads still ask for the whole count.
  std::vector<std::uint8_t> dest(4096, 0xEE);
  // The count is 0x1000064, whose low 24 bits are 0x64. The first read asks for 4096 bytes, comes
  // back short and ends the transfer, so a 4096-byte buffer is enough.
  EXPECT_EQ(ReadCameraMemory4K(0x123456, 0x1000000 + 100, dest.data()), KLY_ERR_FAIL);
  const Lines seen = Requests();
  EXPECT_EQ(seen[1], "W 2000=04");
  EXPECT_EQ(seen[2], "W 2710=64");
  EXPECT_EQ(seen[4], "W 2712=00");
  EXPECT_EQ(seen.back(), "W 2000=00");
  EXPECT_EQ(dest[0], 0xEE);  // nothing copied from a short read
}

TEST_F(TransferModeTest, RegisterReadOf0xFFIsExactly255) {
  camera.Register(0x0E15) = 0xFF;
  // Starting with all four bytes set shows that the whole value is written. A sign-extended 0xFF
  // would give 0xFFFFFFFF instead of 255.
  std::uint32_t value = 0xDEADBEEF;
  ASSERT_TRUE(ReadRegister(0x0E15, &value));
  EXPECT_EQ(value, 255u);
}

TEST_F(TransferModeTest, RegisterWriteSendsOnlyTheLow16Bits) {
  ClearTranscript();
  // Both arguments exceed 16 bits: 0x12345 is sent as 2345 and 0x10008 as 0008.
  ASSERT_TRUE(SendRequest(5, 0x12345, 0x10008));
  EXPECT_EQ(Requests(), (Lines{"C 05 v2345 i0008"}));
}

}  // namespace
}  // namespace kly
