// Faults of the virtual USB camera as a libusb client meets them: a stalled request, a
// bulk read that never completes, a short packet, the device unplugged mid-transfer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/child_program.h"
#include "usb/vcam_fixture.h"

namespace kly::test {
namespace {

using sim::ReadFault;

// libusb polls the node busily while a transfer pends: keep such waits short.
constexpr unsigned kPendingMs = 20;

// The third control request of a memory transfer is the write of the lowest count byte, 0x64 for
// 100 bytes. ReadMemory stops at the first request that fails, so the traffic ends there and no
// bulk read is made.
TEST_F(VirtualUsbCameraTest, TheKthRequestStallsAndTheNextOneIsAnsweredAgain) {
  vcam->WithCamera([](sim::CameraEmulator& c) { c.faults().FailControl(3); });
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 100, 4096, &got), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(vcam->RenderedTraffic(), (std::vector<std::string>{
                                         "ctrl c0 00 0000 2000 0001 -> 1",
                                         "ctrl 40 00 0004 2000 0000 -> 0",
                                         "ctrl 40 00 0064 2710 0000 -> stall",
                                     }));
  // The stall is for one request only. The register still reads 4 because ReadMemory gave up
  // without putting back the mode it had read.
  std::uint8_t mode = 0;
  EXPECT_EQ(client->RegisterRead(0x2000, &mode), 0);
  EXPECT_EQ(mode, 4);
}

TEST_F(VirtualUsbCameraTest, AReadThatNeverCompletesIsDiscardedAtItsTimeOut) {
  // The first bulk read gets no answer. libusb's synchronous read cancels its transfer when the
  // time-out runs out, and the traffic shows it as discarded.
  vcam->WithCamera([](sim::CameraEmulator& c) { c.faults().FailRead(1, ReadFault::kNever); });
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 4096, 4096, &got, kPendingMs), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(BulkTraffic(*vcam), std::vector<std::string>{"bulk 81 4096 -> discarded"});
  // Nothing of the stream went: a transfer started afresh delivers it all.
  ASSERT_EQ(client->ReadMemory(kWordAddress, 4096, 4096, &got), 0);
  // The fault was spent on the first read. A match from the pattern's first byte shows that the
  // cancelled read took nothing.
  EXPECT_EQ(got, Expected(4096));
}

TEST_F(VirtualUsbCameraTest, ABulkReadWithNothingToSendPendsUntilDiscarded) {
  std::uint8_t buffer[64];
  int got = -1;
  // No memory transfer was started, so there are no bytes to offer and the time-out ends the read.
  // got starts at -1, so the 0 below was written by the call.
  EXPECT_EQ(client->BulkRead(buffer, sizeof buffer, &got, kPendingMs), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(vcam->RenderedTraffic(), std::vector<std::string>{"bulk 81 64 -> discarded"});
}

TEST_F(VirtualUsbCameraTest, AShortPacketEndsTheTransferWithFewerBytes) {
  // The second read ends after 1000 bytes: 15 packets of 64 and one of 40, and a packet shorter
  // than 64 ends a bulk transfer. ReadMemory reports that as 1, not as a libusb error, and does
  // not make the third read.
  vcam->WithCamera([](sim::CameraEmulator& c) { c.faults().FailRead(2, ReadFault::kShort, 1000); });
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 3 * 4096, 4096, &got), 1);  // short
  EXPECT_EQ(BulkTraffic(*vcam),
            (std::vector<std::string>{"bulk 81 4096 -> 4096", "bulk 81 4096 -> 1000"}));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5096, Expected(5096).begin()));
}

TEST_F(VirtualUsbCameraTest, UnpluggedAfterNBytesTheDeviceFailsEverythingAndLeavesTheBus) {
  ASSERT_TRUE(UsbDevicePresent(client->context(), vcam->ids().vendor, vcam->ids().product));
  // The limit falls 100 bytes into the second read. The first completes, the second fails, and the
  // 4096 + 100 = 4196 bytes that came before the unplug are still in the caller's buffer.
  vcam->UnplugAfterBytes(4096 + 100);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 3 * 4096, 4096, &got), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(BulkTraffic(*vcam),
            (std::vector<std::string>{"bulk 81 4096 -> 4096", "bulk 81 4096 -> gone 100"}));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4196, Expected(4196).begin()));
  EXPECT_FALSE(vcam->plugged());
  std::uint8_t mode = 0;
  EXPECT_EQ(client->RegisterRead(0x2000, &mode), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_FALSE(UsbDevicePresent(client->context(), vcam->ids().vendor, vcam->ids().product));
}

TEST_F(VirtualUsbCameraTest, UnplugAtATransferBoundaryLetsThatTransferComplete) {
  vcam->UnplugAfterBytes(4096);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(client->ReadMemory(kWordAddress, 2 * 4096, 4096, &got), LIBUSB_ERROR_NO_DEVICE);
  // The second transfer is refused at submission: no URB, no traffic.
  EXPECT_EQ(BulkTraffic(*vcam), std::vector<std::string>{"bulk 81 4096 -> 4096"});
}

TEST_F(VirtualUsbCameraTest, UnplugFailsAPendingTransferWithNoDevice) {
  // The callback reaches this through user_data, so it and the buffer must stay alive until the
  // transfer has ended; the wait loop after the unplug sees to that.
  struct Done {
    bool done = false;
    libusb_transfer_status status{};
  } done;
  std::uint8_t buffer[64];
  libusb_transfer* t = libusb_alloc_transfer(0);
  // A time-out of 0 means none in libusb, so time alone cannot end this transfer before the unplug
  // does.
  libusb_fill_bulk_transfer(
      t, client->handle(), client->bulkIn(), buffer, sizeof buffer,
      [](libusb_transfer* x) {
        auto* d = static_cast<Done*>(x->user_data);
        d->done = true;
        d->status = x->status;
      },
      &done, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  // A zero timeval makes libusb handle what is ready and return at once; a blocking call would
  // wait here for a transfer that has nothing to receive.
  timeval now{0, 0};
  libusb_handle_events_timeout(client->context(), &now);
  EXPECT_EQ(vcam->RenderedTraffic(), std::vector<std::string>{"bulk 81 64 -> pending"});
  vcam->Unplug();
  while (!done.done) libusb_handle_events_completed(client->context(), nullptr);
  EXPECT_EQ(done.status, LIBUSB_TRANSFER_NO_DEVICE);
  EXPECT_EQ(vcam->RenderedTraffic(), std::vector<std::string>{"bulk 81 64 -> gone"});
  libusb_free_transfer(t);
}

TEST_F(VirtualUsbCameraTest, ARepluggedCameraIsANewDeviceAndOldHandlesStayDead) {
  vcam->Unplug();
  std::string error;
  ASSERT_TRUE(vcam->Replug(&error)) << error;
  // A device that comes back gets a new address: the first was 2, this one is 3. The old handle
  // stays tied to the old node.
  EXPECT_EQ(vcam->devnode(), "/dev/bus/usb/001/003");
  std::uint8_t mode = 0;
  EXPECT_EQ(client->RegisterRead(0x2000, &mode), LIBUSB_ERROR_NO_DEVICE);
  auto again = UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(libusb_get_device_address(libusb_get_device(again->handle())), 3);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(again->ReadMemory(kWordAddress, 4096, 4096, &got), 0);
  EXPECT_EQ(got, Expected(4096));
  // The old node's file is open until its program closes it, as on a real bus.
  EXPECT_EQ(vcam->openFiles(), 2u);
  client.reset();
  EXPECT_EQ(vcam->WaitForOpenFiles(1), 1u);
}

TEST_F(VirtualUsbCameraTest, RegisterReadsCanAnswerNothingOrTooMuch) {
  // An empty data stage is a success of 0 bytes, not an error, so a caller that checks only for
  // negative results would miss it.
  vcam->SetRegisterReadBytes(0);
  std::uint8_t data[2] = {0xEE, 0xEE};
  EXPECT_EQ(libusb_control_transfer(client->handle(), 0xC0, 0, 0, 0x2705, data, 1, 1000), 0);
  // The request asks for one byte, so an answer of two is more than its length allows and libusb
  // reports an overflow.
  vcam->SetRegisterReadBytes(2);
  EXPECT_EQ(libusb_control_transfer(client->handle(), 0xC0, 0, 0, 0x2705, data, 1, 1000),
            LIBUSB_ERROR_OVERFLOW);
  vcam->SetRegisterReadBytes(std::nullopt);
  EXPECT_EQ(libusb_control_transfer(client->handle(), 0xC0, 0, 0, 0x2705, data, 1, 1000), 1);
  EXPECT_EQ(data[0], 4);
  EXPECT_EQ(vcam->RenderedTraffic(), (std::vector<std::string>{
                                         "ctrl c0 00 0000 2705 0001 -> 0",
                                         "ctrl c0 00 0000 2705 0001 -> overflow",
                                         "ctrl c0 00 0000 2705 0001 -> 1",
                                     }));
}

TEST(VirtualUsbCameraDescriptors, WithoutABulkInEndpointThereIsNoneToFindOrRead) {
  std::string error;
  sim::usb::VirtualUsbCameraOptions options;
  options.bulkIn = false;
  auto vcam = VirtualUsbCamera::Create(sim::CameraEmulator{}, options, &error);
  ASSERT_NE(vcam, nullptr) << error;
  EXPECT_EQ(UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error), nullptr);
  EXPECT_NE(error.find("LIBUSB_ERROR_NOT_FOUND"), std::string::npos) << error;

  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  // UsbClient does not open without a bulk IN endpoint, so plain libusb is used to try a read at
  // the address it would have had.
  libusb_device_handle* handle =
      libusb_open_device_with_vid_pid(context, vcam->ids().vendor, vcam->ids().product);
  ASSERT_NE(handle, nullptr);
  std::uint8_t buffer[64];
  int got = 0;
  EXPECT_NE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 20), 0);
  EXPECT_TRUE(BulkTraffic(*vcam).empty());
  libusb_close(handle);
  libusb_exit(context);
}

TEST_F(VirtualUsbCameraTest, ASecondHandleCannotClaimTheInterfaceTheFirstHolds) {
  std::string error;
  // The fixture's client already holds interface 0. A claim belongs to one open handle, so a
  // second one is refused even within the same process.
  EXPECT_EQ(UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error), nullptr);
  EXPECT_NE(error.find("LIBUSB_ERROR_BUSY"), std::string::npos) << error;
  client.reset();
  EXPECT_NE(UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error), nullptr) << error;
}

TEST(VirtualUsbCameraClaim, AnInterfaceClaimedByAnotherProgramIsBusy) {
  std::string error;
  auto vcam = VirtualUsbCamera::Create(sim::CameraEmulator{}, {}, &error);
  ASSERT_NE(vcam, nullptr) << error;
  // This is set before any client opens, which is why the test does not use the fixture: its
  // client claims the interface in SetUp.
  vcam->SetClaimedElsewhere(true);
  EXPECT_EQ(UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error), nullptr);
  EXPECT_NE(error.find("LIBUSB_ERROR_BUSY"), std::string::npos) << error;
  vcam->SetClaimedElsewhere(false);
  EXPECT_NE(UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error), nullptr) << error;
}

// A program killed while the camera answers one of its requests: its file is closed
// by the kernel, and its claim must go with it, whenever the kill comes. A request it
// sent just before dying may reach the camera after its file was found closed; that
// must not bring the file back. The delays only spread the kills over the requests.
TEST(VirtualUsbCameraClaim, AProgramKilledMidRequestTakesItsClaimWithIt) {
  std::string error;
  auto vcam = VirtualUsbCamera::Create(sim::CameraEmulator{}, {}, &error);
  ASSERT_NE(vcam, nullptr) << error;
  ScratchFolder folder;
  for (int delayMs = 0; delayMs < 40; ++delayMs) {
    // 1000000 bytes in units of 256 make 3906 reads and a tail of 64, a long run of requests for
    // the kill to fall into.
    const pid_t child =
        StartChild({VCAM_CLIENT_PATH, "read", "140000", "1000000", "256", folder / "read.bin"},
                   vcam->ChildEnvironment(), folder.path(), folder / "out.txt");
    // A pid of -1 or 0 must not get as far as the kill: it would signal every process the test may
    // signal, or the test's own process group.
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child, SIGKILL);
    WaitChild(child, 10);
    ASSERT_EQ(vcam->WaitForOpenFiles(0), 0u) << "killed after " << delayMs << " ms";
    // This client is destroyed at the end of the round, which frees the interface for the next
    // child.
    auto next = UsbClient::Open(vcam->ids().vendor, vcam->ids().product, &error);
    EXPECT_NE(next, nullptr) << "killed after " << delayMs << " ms: " << error;
  }
}

}  // namespace
}  // namespace kly::test
