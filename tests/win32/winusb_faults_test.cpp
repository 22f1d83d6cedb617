// Faults on the WinUSB route: each gives the result the camera's driver gives for the
// same fault, leaves no read out, no Initialize unfreed and no partial file, and the next
// call is exact.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "emulated_driver.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "emulator/fault_plan.h"
#include "kly_dll.h"
#include "test_camera.h"
#include "winusb_camera.h"

namespace {

using kly::sim::ReadFault;
using Found = wt::WinUsbSetup::Found;

struct Fault {
  const char* name;
  void (*arm)(kly::sim::FaultPlan&);
};

const Fault kFaults[] = {
    {"a read that fails", [](kly::sim::FaultPlan& f) { f.FailRead(2, ReadFault::kRefused); }},
    {"a read that comes back short",
     [](kly::sim::FaultPlan& f) { f.FailRead(2, ReadFault::kShort, 64); }},
    {"a read that never completes",
     [](kly::sim::FaultPlan& f) { f.FailRead(2, ReadFault::kNever); }},
    {"a stalled control request", [](kly::sim::FaultPlan& f) { f.FailControl(4); }},
};

void PresentOnWinUsb(wt::EmulatedDriver& driver) {
  wt::WinUsbSetup s;
  s.found = Found::kByCameraClass;
  s.path = wt::kWinUsbClassPath;
  driver.PresentWinUsb(s);
}

// The result of reading the directory with the fault armed, on one route; the checks
// of what the failure must leave behind on the WinUSB route.
std::int32_t DirectoryWithFault(const Fault& fault, bool winusb) {
  wt::UsbSettingFolders folders(nullptr, nullptr);
  auto camera = wt::CameraWithPictures(3);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  if (!dll.loaded()) return -1;
  if (winusb) PresentOnWinUsb(driver);
  fault.arm(camera->faults());
  StorageMediaInfo media{};
  const std::int32_t r = dll->GetStorageMediaInfo(&media);
  if (winusb) {
    const std::string why = std::string(fault.name) + ": ";
    for (const std::string& v : driver.Violations()) wt::Fail(__FILE__, __LINE__, why + v);
    if (driver.LiveReads() != 0) wt::Fail(__FILE__, __LINE__, why + "a read left out");
    if (driver.WinUsbHandles() != 0) wt::Fail(__FILE__, __LINE__, why + "an Initialize not freed");
    if (driver.OpenDevices() != 0) wt::Fail(__FILE__, __LINE__, why + "a device left open");
    const auto calls = driver.Calls();
    if (std::string(fault.name) == "a read that never completes") {
      // Its wait ran out on the clock, then it was aborted and waited for.
      std::uint64_t slept = 0;
      for (std::uint32_t s : driver.Sleeps()) slept += s;
      if (driver.ClockMs() - slept != 5000)
        wt::Fail(__FILE__, __LINE__, why + "not one 5000 ms wait");
      const std::size_t abort = wt::Find(calls, "abort 129");
      if (abort == std::string::npos ||
          wt::Find(calls, "winusb result", abort) == std::string::npos)
        wt::Fail(__FILE__, __LINE__, why + "not aborted, then waited for");
    }
    // The next call finds the camera again and reads exactly what is there.
    camera->faults().Clear();
    driver.ClearRecords();
    StorageMediaInfo again{};
    if (dll->GetStorageMediaInfo(&again) != KLY_OK || again.fileCount != 3)
      wt::Fail(__FILE__, __LINE__, why + "the next call was not exact");
    dll->Close();
    if (driver.WinUsbHandles() != 0) wt::Fail(__FILE__, __LINE__, why + "an Initialize not freed");
  }
  return r;
}

WIN_TEST(WinUsbFaultsGiveTheDriversResultCodesAndLeaveNothingOut) {
  for (const Fault& f : kFaults) {
#if defined(_WIN64)
    const std::int32_t vendor = KLY_ERR_FAIL;  // what the 32-bit DLL's driver route gives
#else
    const std::int32_t vendor = DirectoryWithFault(f, false);
#endif
    const std::int32_t winusb = DirectoryWithFault(f, true);
    if (vendor != KLY_ERR_FAIL || winusb != vendor)
      wt::Fail(__FILE__, __LINE__,
               std::string(f.name) + ": " + std::to_string(winusb) + " on WinUSB, " +
                   std::to_string(vendor) + " on the driver");
  }
}

bool ReadBytes(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A camera with clips: the scenario's camera image.
bool LoadScenarioCamera(kly::sim::CameraEmulator& camera) {
  const char* image = std::getenv("KLY_SCENARIO_IMAGE");
  if (image == nullptr) wt::Skip("needs KLY_SCENARIO_IMAGE (run_wine_tests.sh sets it)");
  std::string error;
  return kly::sim::LoadCameraImage(image, camera, &error);
}

// The longest clip, opened as an application opens it (the clip export works in the
// library's buffer).
std::int32_t LongestClip(const wt::LoadedDll& dll) {
  StorageMediaInfo media{};
  if (dll->Open() != KLY_OK || dll->GetStorageMediaInfo(&media) != KLY_OK) return 0;
  std::int32_t longest = 0;
  std::uint32_t bytes = 0;
  for (std::int32_t n = 1; n <= media.fileCount; ++n) {
    FileInfo info{};
    if (dll->GetFileInfo(n, &info) == KLY_OK && info.kind == 2 && info.fileSize > bytes) {
      longest = n;
      bytes = info.fileSize;
    }
  }
  return longest;
}

WIN_TEST(WinUsbClipFaultsLeaveNoPartialFileAndTheNextDownloadIsExact) {
  wt::UsbSettingFolders folders(nullptr, nullptr);
  kly::sim::CameraEmulator camera;
  REQUIRE(LoadScenarioCamera(camera));
  wt::EmulatedDriver driver(&camera);
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  PresentOnWinUsb(driver);
  const std::int32_t clip = LongestClip(dll);
  REQUIRE(clip != 0);
  const std::string clean = wt::ProgramDirectory() + "winusb-clip-clean.avi";
  const std::string faulty = wt::ProgramDirectory() + "winusb-clip-faulty.avi";
  DeleteFileA(clean.c_str());
  DeleteFileA(faulty.c_str());
  REQUIRE(dll->GetAVIFile(clip, clean.c_str()) == KLY_OK);
  // Several units were out at once, as on libusb.
  CHECK(driver.MostReadsInFlight() >= 2);

  // A unit in the middle of the clip never comes back.
  camera.faults().FailRead(20, ReadFault::kNever);
  CHECK_EQ(dll->GetAVIFile(clip, faulty.c_str()), KLY_ERR_FAIL);
  CHECK_EQ(GetFileAttributesA(faulty.c_str()), INVALID_FILE_ATTRIBUTES);
  CHECK_EQ(driver.LiveReads(), 0);
  CHECK_EQ(driver.WinUsbHandles(), 0);
  camera.faults().Clear();
  CHECK_EQ(dll->GetAVIFile(clip, faulty.c_str()), KLY_OK);
  std::string a, b;
  CHECK(ReadBytes(clean, &a) && ReadBytes(faulty, &b));
  CHECK(!a.empty() && a == b);
  DeleteFileA(faulty.c_str());

  // The camera is unplugged while the clip comes in.
  int seen = 0;
  driver.SetOnWinUsbRead([&camera, &seen](std::uint32_t) {
    if (++seen == 30) camera.Unplug();
  });
  CHECK_EQ(dll->GetAVIFile(clip, faulty.c_str()), KLY_ERR_FAIL);
  CHECK_EQ(GetFileAttributesA(faulty.c_str()), INVALID_FILE_ATTRIBUTES);
  StorageMediaInfo media{};
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_ERR_FAIL);
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(driver.LiveReads(), 0);
  CHECK_EQ(driver.WinUsbHandles(), 0);
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  driver.SetOnWinUsbRead(nullptr);
  DeleteFileA(clean.c_str());
}

}  // namespace
