// What goes over the USB wire: the setup packet of a register read, of a memory
// transfer's requests and of each camera command, under the default request form and a
// configured one; and which devices the bus leaves alone.
#include "api/export_frame.h"
#include "device/memory_transfer.h"
#include "usb/memory_transfer_traffic.h"
#include "usb_bus/usb_camera_fixture.h"

namespace kly::test {
namespace {

// The control transfers only, without the bulk ones.
std::vector<std::string> Controls(sim::usb::VirtualUsbCamera& vcam) {
  std::vector<std::string> lines;
  for (const std::string& line : vcam.RenderedTraffic())
    if (line.starts_with("ctrl")) lines.push_back(line);
  return lines;
}

// Commands only: bRequest other than 0 (register reads and writes).
std::vector<std::string> Commands(sim::usb::VirtualUsbCamera& vcam) {
  std::vector<std::string> lines;
  // A rendered line holds "ctrl", bmRequestType, bRequest, wValue, wIndex, wLength and the result,
  // so characters 8 and 9 are bRequest: in "ctrl 40 05 0000 0004 0000 -> 0" they are "05", and the
  // line is kept.
  for (const std::string& line : Controls(vcam))
    if (line.compare(8, 2, "00") != 0) lines.push_back(line);
  return lines;
}

using UsbRequestTest = UsbCameraTest;

// Reading the version takes one command and then four reads, from 0e09 to 0e0c, each bringing one
// character of "1.05"; the buffer's fifth byte is for the terminator. The register address travels
// in wIndex, and c0 is the command's 40 with the device-to-host bit 0x80 set.
TEST_F(UsbRequestTest, ARegisterReadIsAVendorInRequestOfOneByte) {
  Start(SampleCameraMemory());
  char version[5] = {};
  ASSERT_EQ(KLY_GetFWVersion(version), KLY_OK);
  EXPECT_STREQ(version, "1.05");
  EXPECT_EQ(Controls(*vcam), (std::vector<std::string>{
                                 "ctrl 40 05 0000 0004 0000 -> 0", "ctrl c0 00 0000 0e09 0001 -> 1",
                                 "ctrl c0 00 0000 0e0a 0001 -> 1", "ctrl c0 00 0000 0e0b 0001 -> 1",
                                 "ctrl c0 00 0000 0e0c 0001 -> 1"}));
}

TEST_F(UsbRequestTest, AMemoryTransferOfAHundredBytesReadsTwoPackets) {
  Start(SampleCameraMemory());
  // The transfer brings whole 64-byte packets: 100 bytes asked for arrive as 128, and the buffer
  // needs room for them all.
  std::vector<std::uint8_t> got(128);
  {
    ApiLockGuard lock;
    ASSERT_EQ(OpenConnection(), KLY_OK);
    // Drops what the open sent, which would otherwise stand before the transfer in the comparison
    // below.
    vcam->ClearTraffic();
    ASSERT_EQ(ReadCameraMemory4K(0x140000, 100, got.data()), KLY_OK);
    CloseConnection();
  }
  // Camera addresses count 16-bit words, so 0x140000 is byte 0x280000 of the memory image.
  const std::vector<std::uint8_t> expected(SampleCameraMemory().bytes().begin() + 0x280000,
                                           SampleCameraMemory().bytes().begin() + 0x280080);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(vcam->RenderedTraffic(), kHundredBytesAt140000Traffic);
}

// The call in run must return KLY_OK and send exactly the lines in commands, in that order; name
// becomes the test's suffix.
struct CommandCase {
  const char* name;
  std::function<std::int32_t()> run;
  std::vector<std::string> commands;
};

class UsbCommandTest : public UsbCameraTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(UsbCommandTest, IsOneVendorRequestWithoutDataStage) {
  Start(SampleCameraMemory());
  StorageMediaInfo media{};
  // The directory is read before the traffic is cleared, so that only the commands of the case's
  // own call are compared. For the Directory case this is a second read, and it still sends both
  // of its commands.
  ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  vcam->ClearTraffic();
  ASSERT_EQ(GetParam().run(), KLY_OK);
  EXPECT_EQ(Commands(*vcam), GetParam().commands);
}

// Cases that share a bRequest differ in wIndex: Snap and DeleteFile both send 06, with 0003 and
// 0007. DeleteFile also carries its record in wValue. wLength is 0000 throughout, which means no
// data stage.
INSTANTIATE_TEST_SUITE_P(
    Commands, UsbCommandTest,
    ::testing::Values(
        CommandCase{"Directory",
                    [] {
                      StorageMediaInfo media{};
                      return KLY_GetStorageMediaInfo(&media);
                    },
                    {"ctrl 40 05 0000 0000 0000 -> 0", "ctrl 40 05 0000 0008 0000 -> 0"}},
        CommandCase{"Version",
                    [] {
                      char version[5];
                      return KLY_GetFWVersion(version);
                    },
                    {"ctrl 40 05 0000 0004 0000 -> 0"}},
        CommandCase{"Snap", [] { return KLY_Snap(); }, {"ctrl 40 06 0000 0003 0000 -> 0"}},
        // File 1 starts at record 1: 0xD800 + 1 - 1.
        CommandCase{
            "DeleteFile", [] { return KLY_DeleteFile(1); }, {"ctrl 40 06 d800 0007 0000 -> 0"}},
        CommandCase{
            "DeleteAll", [] { return KLY_DeleteAllFiles(); }, {"ctrl 40 02 0000 0005 0000 -> 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x21 is a class request (0x20) to the interface (0x01); a read adds the direction bit 0x80 and
// becomes a1. The other setup fields stay as in the default form, and the count is again one
// command and four reads.
TEST_F(UsbRequestTest, AConfiguredClassRequestToTheInterfaceIsWhatGoesOut) {
  Start(SampleCameraMemory(), {usb::RequestType::kClass, usb::Recipient::kInterface}, 0x21);
  char version[5] = {};
  ASSERT_EQ(KLY_GetFWVersion(version), KLY_OK);
  EXPECT_STREQ(version, "1.05");
  const std::vector<std::string> controls = Controls(*vcam);
  ASSERT_EQ(controls.size(), 5u);
  EXPECT_EQ(controls[0], "ctrl 21 05 0000 0004 0000 -> 0");
  EXPECT_EQ(controls[1], "ctrl a1 00 0000 0e09 0001 -> 1");
}

// The camera takes only 0x21 here while the bus sends its default 0x40. The first request stalls,
// nothing is sent after it, and the connection is closed again.
TEST_F(UsbRequestTest, TheDefaultFormToACameraThatWantsAnotherIsRefusedCleanly) {
  Start(SampleCameraMemory(), {}, 0x21);
  char version[5] = {};
  EXPECT_EQ(KLY_GetFWVersion(version), KLY_ERR_FAIL);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(Controls(*vcam), std::vector<std::string>{"ctrl 40 05 0000 0004 0000 -> stall"});
  EXPECT_EQ(bus->problem(), host::UsbProblem::kRequestFailed);
}

TEST_F(UsbRequestTest, ADeviceOfNoConfiguredIdIsNotTouched) {
  Start(SampleCameraMemory());
  usb::UsbCameraId other;
  other.vendor = vcam->ids().vendor;
  // The vendor still matches and only the product is one off, so a bus that compared the vendor
  // alone would fail this test.
  other.product = static_cast<std::uint16_t>(vcam->ids().product + 1);
  Attach({other});
  char version[5] = {};
  EXPECT_EQ(KLY_GetFWVersion(version), KLY_ERR_FAIL);
  EXPECT_EQ(bus->problem(), host::UsbProblem::kNoCamera);
  EXPECT_TRUE(vcam->RenderedTraffic().empty());
  EXPECT_EQ(vcam->WaitForOpenFiles(0), 0u);
}

TEST_F(UsbRequestTest, ACameraClaimedByAnotherProgramFailsTheOpenCleanly) {
  Start(SampleCameraMemory());
  vcam->SetClaimedElsewhere(true);
  char version[5] = {};
  EXPECT_EQ(KLY_GetFWVersion(version), KLY_ERR_FAIL);
  EXPECT_EQ(bus->problem(), host::UsbProblem::kInUse);
  EXPECT_EQ(bus->problemText(), "the camera " + vcam->idsText() + " at " + vcam->devnode() +
                                    " is in use by another program");
  EXPECT_EQ(vcam->WaitForOpenFiles(0), 0u);
  EXPECT_TRUE(vcam->RenderedTraffic().empty());
  vcam->SetClaimedElsewhere(false);
  // The same bus succeeds once the claim is gone, without a new Start: the failed open must leave
  // nothing behind that blocks the next one.
  EXPECT_EQ(KLY_GetFWVersion(version), KLY_OK);
}

// On current kernels libusb detaches the driver and claims in one ioctl; on kernels
// before 3.8 it detaches first and claims after.
class KernelDriverTest : public UsbCameraTest, public ::testing::WithParamInterface<bool> {};

// Both ways must look the same from outside; only the count of drivers detached by a claim tells
// them apart. It stays 0 when the detach is a separate step.
TEST_P(KernelDriverTest, IsDetachedWhileOpenAndBoundAgainAtClose) {
  const bool oneStep = GetParam();
  vcamOptions.kernelDriver = true;
  vcamOptions.disconnectClaim = oneStep;
  Start(SampleCameraMemory());
  ASSERT_TRUE(vcam->kernelDriverBound());
  char version[5] = {};
  ASSERT_EQ(KLY_GetFWVersion(version), KLY_OK);
  EXPECT_TRUE(ConnectionOpen());
  EXPECT_FALSE(vcam->kernelDriverBound());
  EXPECT_EQ(vcam->kernelDriverDetachedByClaims(), oneStep ? 1u : 0u);
  EXPECT_EQ(KLY_Close(), KLY_OK);
  EXPECT_TRUE(vcam->kernelDriverBound());
  // And again: the interface that was given back is taken again the same way.
  ASSERT_EQ(KLY_GetFWVersion(version), KLY_OK);
  EXPECT_FALSE(vcam->kernelDriverBound());
  // The count runs on over both opens, hence 2 and not 1 after the second.
  EXPECT_EQ(vcam->kernelDriverDetachedByClaims(), oneStep ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelDriverTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "DisconnectClaim" : "DetachThenClaim";
});

}  // namespace
}  // namespace kly::test
