// Faults on the real USB path: a stalled request, a read that never completes, a short
// packet, the camera unplugged in the middle of a clip. Each export fails with
// KLY_ERR_FAIL and closes the connection, and the next call finds the camera again.
#include <filesystem>

#include "support/host_block.h"
#include "usb_bus/usb_camera_fixture.h"

namespace kly::test {
namespace {

namespace fs = std::filesystem;

using sim::usb::VirtualUsbCamera;

// Adds up the bytes the recorded bulk transfers really moved. UnpluggedMidClip adds 10000 to this
// sum, so that the directory read already done does not use up the allowance before the clip
// starts.
std::uint64_t BulkBytesSent(VirtualUsbCamera& vcam) {
  std::uint64_t n = 0;
  for (const sim::usb::UsbTransfer& t : vcam.Traffic())
    if (t.kind == sim::usb::UsbTransfer::Kind::kBulk) n += t.actual;
  return n;
}

// `arm` runs after the directory has been read and just before the export; `problem` is what the
// bus must report once that export has failed.
struct FaultCase {
  const char* name;
  bool clip;  // the export: a clip to AVI, else a picture
  std::function<void(VirtualUsbCamera&)> arm;
  host::UsbProblem problem;
};

class UsbFaultTest : public UsbCameraTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  std::int32_t Export(std::int32_t n, bool clip) {
    if (clip) return KLY_GetAVIFile(n, (fs::path(os.tempPath) / "clip.avi").c_str());
    // The block for a picture is sized from the file information, so a failure here ends the
    // export as KLY_ERR_FAIL before any image is asked for.
    FileInfo info{};
    if (KLY_GetFileInfo(n, &info) != KLY_OK) return KLY_ERR_FAIL;
    HostBlock image(info.fileSize);
    return KLY_GetImage(n, image.handle());
  }
};

TEST_P(UsbFaultTest, FailsTheExportClosesTheConnectionAndTheNextCallFindsTheCamera) {
  const FaultCase& c = GetParam();
  Start(SampleCameraMemory());
  ASSERT_EQ(KLY_Open(), KLY_OK);
  StorageMediaInfo media{};
  ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
  std::int32_t file = 0;
  // File numbers start at 1, so 0 stands for "not found yet". The first match ends the search;
  // kind 2 is a clip and any other kind passes as a picture.
  for (std::int32_t n = 1; n <= media.fileCount && file == 0; ++n) {
    FileInfo info{};
    ASSERT_EQ(KLY_GetFileInfo(n, &info), KLY_OK);
    if ((info.kind == 2) == c.clip) file = n;
  }
  ASSERT_NE(file, 0);

  // Armed only here, so that the calls above run undisturbed and the export is the first to meet
  // the fault.
  c.arm(*vcam);
  EXPECT_EQ(Export(file, c.clip), KLY_ERR_FAIL);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(bus->problem(), c.problem) << bus->problemText();
  // Only the unplugged camera counts as gone; after a stall, a time-out or a wrong length the
  // device is still on the bus.
  EXPECT_EQ(bus->wentAway(), c.problem == host::UsbProblem::kGone);

  // Taken only after the unplug. The export below searches for the camera again, so libusb must
  // list the replugged device, and it alone, before that call is made.
  if (!vcam->plugged()) {
    std::string error;
    ASSERT_TRUE(vcam->Replug(&error)) << error;
    ASSERT_TRUE(WaitUntilListedAlone()) << "libusb never listed the replugged camera alone";
  }
  vcam->WithCamera([](sim::CameraEmulator& camera) { camera.faults().Clear(); });
  vcam->SetRegisterReadBytes(std::nullopt);
  // No KLY_Open comes first: the failed export closed the connection, so this one has to open it
  // again by itself.
  EXPECT_EQ(Export(file, c.clip), KLY_OK);
  host::UsbCamera camera;
  ASSERT_TRUE(bus->Current(&camera));
  // The device node is asked for now, not before the fault, because a replug may give the camera
  // another one.
  EXPECT_EQ(camera.path, vcam->devnode());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbFaultTest,
    ::testing::Values(FaultCase{"StalledRequest", false,
                                [](VirtualUsbCamera& v) {
                                  v.WithCamera(
                                      [](sim::CameraEmulator& c) { c.faults().FailControl(9); });
                                },
                                host::UsbProblem::kRequestFailed},
                      FaultCase{"ReadThatNeverCompletes", true,
                                [](VirtualUsbCamera& v) {
                                  v.WithCamera([](sim::CameraEmulator& c) {
                                    c.faults().FailRead(2, sim::ReadFault::kNever);
                                  });
                                },
                                host::UsbProblem::kNotAnswering},
                      FaultCase{"ShortPacket", false,
                                [](VirtualUsbCamera& v) {
                                  v.WithCamera([](sim::CameraEmulator& c) {
                                    c.faults().FailRead(1, sim::ReadFault::kShort, 100);
                                  });
                                },
                                host::UsbProblem::kRequestFailed},
                      // A register read answered with no byte or
                      // with more than the one asked for.
                      FaultCase{"RegisterAnswersNothing", false,
                                [](VirtualUsbCamera& v) { v.SetRegisterReadBytes(0); },
                                host::UsbProblem::kRequestFailed},
                      FaultCase{"RegisterAnswersTooMuch", false,
                                [](VirtualUsbCamera& v) { v.SetRegisterReadBytes(2); },
                                host::UsbProblem::kRequestFailed},
                      FaultCase{
                          "UnpluggedMidClip", true,
                          [](VirtualUsbCamera& v) { v.UnplugAfterBytes(BulkBytesSent(v) + 10000); },
                          host::UsbProblem::kGone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbCameraTest, AReadThatNeverCompletesIsCancelledAtTheBusTimeOut) {
  Start(SampleCameraMemory());
  StorageMediaInfo media{};
  vcam->WithCamera([](sim::CameraEmulator& c) { c.faults().FailRead(1, sim::ReadFault::kNever); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KLY_GetStorageMediaInfo(&media), KLY_ERR_FAIL);
  const auto waited = std::chrono::steady_clock::now() - start;
  // libusb's own wait, not the library's clock: at least the time-out, and it ends.
  EXPECT_GE(waited, std::chrono::milliseconds(kTestBulkTimeoutMs));
  // Endpoint 81 is IN endpoint 1 (0x80 + 1). One discarded read of 256 bytes is enough, wherever
  // it stands in the traffic.
  bool discarded = false;
  for (const std::string& line : vcam->RenderedTraffic())
    discarded = discarded || line == "bulk 81 256 -> discarded";
  EXPECT_TRUE(discarded);
}

}  // namespace
}  // namespace kly::test
