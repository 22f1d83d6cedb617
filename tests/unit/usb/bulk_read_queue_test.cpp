// The units of a memory transfer in flight: each read gets its own unit's bytes, and a
// unit that fails, comes back short or never comes ends every transfer still out.
#include "platform/usb/bulk_read_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace kly::usb {
namespace {

// Reads units through BulkReadQueue on top of a fake USB layer, and checks both what the reader
// gets and which transfers the queue leaves open. Plan fixes the units, Expects asks whether the
// next read is the queue's, and Read hands over one unit in submission order. The fake numbers its
// submissions and fills each buffer with that number, so a unit delivered out of turn shows in its
// bytes. Its set of open transfers is the shared evidence: an entry leaves only through EndBulk.
constexpr std::uint8_t kEndpoint = 0x81;
constexpr UsbHandle kHandle = 7;

// Asynchronous transfers whose outcome the test scripts by submission number (from 0);
// every transfer's bytes carry its number.
class ScriptedAsync final : public UsbAccess {
 public:
  struct Outcome {
    int status = 0;
    int got = -1;  // -1: all of it
    bool never = false;
  };
  // Keyed by submission number; a number with no entry completes in full with status 0.
  std::map<std::size_t, Outcome> script;
  std::size_t refuseSubmitAt = SIZE_MAX;
  std::vector<std::uint32_t> submitted;  // lengths, in order
  std::set<std::size_t> out;             // submitted, not ended
  std::size_t mostOut = 0;

  int ListDevices(std::vector<UsbDeviceEntry>*) override { return 0; }
  int Open(const UsbDeviceEntry&, UsbHandle*) override { return 0; }
  void Close(UsbHandle) override {}
  int ActiveInterfaces(UsbHandle, std::vector<UsbInterfaceSetting>*) override { return 0; }
  int ClaimInterface(UsbHandle, std::uint8_t) override { return 0; }
  int ReleaseInterface(UsbHandle, std::uint8_t) override { return 0; }
  int Control(UsbHandle, const UsbSetupPacket&, std::uint8_t*, std::uint32_t) override { return 0; }
  // The synchronous path fails, so a unit can only arrive through SubmitBulk and AwaitBulk.
  int Bulk(UsbHandle, std::uint8_t, std::uint8_t*, int, int*, std::uint32_t) override { return -1; }
  int ClearHalt(UsbHandle, std::uint8_t) override { return 0; }

  int SubmitBulk(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                 UsbTransferHandle* transfer) override {
    EXPECT_EQ(handle, kHandle);
    EXPECT_EQ(endpoint, kEndpoint);
    const std::size_t n = submitted.size();
    // A refusal is not recorded in submitted, so the count stays at n and every later attempt is
    // refused as well.
    if (n == refuseSubmitAt) return -4;  // LIBUSB_ERROR_NO_DEVICE
    submitted.push_back(length);
    buffers_[n].assign(length, static_cast<std::uint8_t>(n));
    out.insert(n);
    // The handle is the number plus one, so 0 is never handed out; the methods below subtract one
    // to get back to the number.
    mostOut = std::max(mostOut, out.size());
    *transfer = n + 1;
    return 0;
  }
  int AwaitBulk(UsbTransferHandle transfer, std::uint32_t, int* status, int* transferred) override {
    const std::size_t n = transfer - 1;
    EXPECT_TRUE(out.count(n)) << "awaited a transfer that was ended";
    const Outcome o = script.count(n) ? script[n] : Outcome{};
    // A timeout leaves status and transferred unwritten and the transfer still in out, so the
    // queue has to end it itself.
    if (o.never) return kUsbTimeout;
    *status = o.status;
    *transferred = o.got < 0 ? static_cast<int>(submitted[n]) : o.got;
    return 0;
  }
  const std::uint8_t* BulkData(UsbTransferHandle transfer) override {
    return buffers_[transfer - 1].data();
  }
  void EndBulk(UsbTransferHandle transfer) override {
    EXPECT_EQ(out.erase(transfer - 1), 1u) << "ended twice or never submitted";
  }

 private:
  std::map<std::size_t, std::vector<std::uint8_t>> buffers_;
};

TEST(BulkReadQueueTest, EachReadGetsItsOwnUnitWithSeveralInFlight) {
  ScriptedAsync usb;
  BulkReadQueue queue(usb);
  // 100 units of 256 bytes and one last unit of 128, hence 101 reads.
  queue.Plan(kHandle, kEndpoint, 100, 256, 128);
  std::uint8_t buffer[256];
  for (std::size_t i = 0; i <= 100; ++i) {
    const std::uint32_t length = i < 100 ? 256 : 128;
    ASSERT_TRUE(queue.Expects(kHandle, kEndpoint, length)) << i;
    int got = 0;
    ASSERT_EQ(queue.Read(buffer, 5000, &got), 0) << i;
    ASSERT_EQ(got, static_cast<int>(length));
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(i));
    // The last byte is checked as well as the first, so a unit copied only in part would show.
    EXPECT_EQ(buffer[length - 1], static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(usb.submitted.size(), 101u);  // not one unit more than the transfer has
  EXPECT_EQ(usb.submitted.back(), 128u);
  EXPECT_EQ(usb.mostOut, 64u);  // 16 KiB of 256-byte units
  EXPECT_TRUE(usb.out.empty());
  EXPECT_FALSE(queue.Expects(kHandle, kEndpoint, 256));
}

TEST(BulkReadQueueTest, AFailedShortOrLateUnitEndsEveryTransferStillOut) {
  struct Case {
    const char* name;
    // The outcome of submission 2, the third read; the two before it complete normally.
    ScriptedAsync::Outcome third;
    int result;
    int got;
  };
  // A short unit is still a success, with result 0 and its 100 bytes, yet it ends the plan like
  // the failures do. 4097 bytes for a 4096-byte unit is an overflow, reported with no bytes.
  const Case cases[] = {
      {"Short", {0, 100, false}, 0, 100},
      {"Stalled", {-9, 0, false}, -9, 0},
      {"NeverComes", {0, -1, true}, kUsbTimeout, 0},
      {"MoreThanAskedFor", {0, 4097, false}, kUsbOverflow, 0},
  };
  for (const Case& c : cases) {
    ScriptedAsync usb;
    usb.script[2] = c.third;
    BulkReadQueue queue(usb);
    queue.Plan(kHandle, kEndpoint, 10, 4096, 0);
    std::vector<std::uint8_t> buffer(4096);
    int got = 0;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(queue.Read(buffer.data(), 5000, &got), 0) << c.name;
    EXPECT_EQ(queue.Read(buffer.data(), 5000, &got), c.result) << c.name;
    // got still holds 4096 from the second read, so a 0 here must have been written by the failing
    // one.
    EXPECT_EQ(got, c.got) << c.name;
    EXPECT_TRUE(usb.out.empty()) << c.name << ": a transfer left out";
    // Three reads need three submissions; a fourth proves that a transfer was open behind the
    // third, without which the check for leftovers would show little.
    EXPECT_GT(usb.submitted.size(), 3u) << c.name << ": nothing was in flight behind it";
    EXPECT_FALSE(queue.active()) << c.name;
    EXPECT_FALSE(queue.Expects(kHandle, kEndpoint, 4096)) << c.name;
  }
}

TEST(BulkReadQueueTest, AUnitThatCannotBeSubmittedIsLeftToBeReadOnItsOwn) {
  ScriptedAsync usb;
  // Submissions 0 to 2 go through and the fourth is refused, which must not spoil the three units
  // already in flight.
  usb.refuseSubmitAt = 3;
  BulkReadQueue queue(usb);
  queue.Plan(kHandle, kEndpoint, 10, 4096, 0);
  std::vector<std::uint8_t> buffer(4096);
  int got = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(queue.Expects(kHandle, kEndpoint, 4096));
    ASSERT_EQ(queue.Read(buffer.data(), 5000, &got), 0);
    EXPECT_EQ(buffer[0], i);
  }
  // The fourth is not the queue's: the bus reads it alone, where its error shows.
  EXPECT_FALSE(queue.Expects(kHandle, kEndpoint, 4096));
  EXPECT_TRUE(usb.out.empty());
}

TEST(BulkReadQueueTest, DroppingAPlanEndsWhatIsOutAndAnotherEndpointIsNotItsRead) {
  ScriptedAsync usb;
  BulkReadQueue queue(usb);
  queue.Plan(kHandle, kEndpoint, 10, 4096, 0);
  std::vector<std::uint8_t> buffer(4096);
  int got = 0;
  ASSERT_EQ(queue.Read(buffer.data(), 5000, &got), 0);
  EXPECT_FALSE(queue.Expects(kHandle, 0x82, 4096));
  EXPECT_FALSE(queue.Expects(kHandle, kEndpoint, 256));
  // The two mismatched questions did not end the plan, and with transfers still open the check
  // after Drop means something.
  EXPECT_FALSE(usb.out.empty());
  queue.Drop();
  EXPECT_TRUE(usb.out.empty());
  EXPECT_FALSE(queue.active());
}

}  // namespace
}  // namespace kly::usb
