// Benchmark: the WinUSB route downloading every file of the camera image (every picture
// with KLY_GetImage, every clip with KLY_GetAVIFile), its traffic timed on the model of
// one full-speed link (sim/usb/usb_link_model.h) for both ways a host reports
// completions. It prints the link's best time for the same transfers over the time the
// route took: 1 would keep the link always busy. Run by run_wine_tests.sh:
//   win32_tests.exe --child-winusb_link_bench <camera image> <output folder>
#include <windows.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "emulated_driver.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly_dll.h"
#include "winusb_camera.h"

namespace {

using kly::sim::usb::LinkTiming;

// The share of the link's best on one kind of host; negative when a download failed.
double ShareOfBest(const std::string& image, const std::string& folder, LinkTiming timing,
                   double* linkMs, std::uint64_t* bytes) {
  wt::UsbSettingFolders setting(nullptr, nullptr);
  kly::sim::CameraEmulator camera;
  std::string error;
  if (!kly::sim::LoadCameraImage(image, camera, &error)) return -1;
  camera.recordTranscript = false;
  wt::EmulatedDriver driver(&camera);
  wt::LoadedDll dll(&driver);
  if (!dll.loaded()) return -1;
  wt::WinUsbSetup bound;
  bound.found = wt::WinUsbSetup::Found::kByCameraClass;
  bound.path = wt::kWinUsbClassPath;
  driver.PresentWinUsb(bound);
  StorageMediaInfo media{};
  if (dll->Open() != KLY_OK || dll->GetStorageMediaInfo(&media) != KLY_OK) return -1;
  driver.SetLinkTiming(timing);  // the downloads only
  *bytes = 0;
  for (std::int32_t n = 1; n <= media.fileCount; ++n) {
    FileInfo info{};
    if (dll->GetFileInfo(n, &info) != KLY_OK) return -1;
    if (info.kind == 2) {
      const std::string path = folder + "\\bench" + std::to_string(n) + ".avi";
      if (dll->GetAVIFile(n, path.c_str()) != KLY_OK) return -1;
      DeleteFileA(path.c_str());
    } else {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, info.fileSize);
      const std::int32_t r = dll->GetImage(n, block);
      GlobalFree(block);
      if (r != KLY_OK) return -1;
    }
    *bytes += info.fileSize;
  }
  const kly::sim::usb::LinkTimes t = driver.LinkTimes();
  dll->Close();
  *linkMs = t.takenMs;
  return t.takenMs > 0 ? t.bestMs / t.takenMs : -1;
}

}  // namespace

WIN_CHILD(winusb_link_bench) {
  if (argc != 2) {
    std::printf("usage: --child-winusb_link_bench <camera image> <output folder>\n");
    return 2;
  }
  int status = 0;
  for (const auto& [timing, name] : {std::pair{LinkTiming::kFrame, "frame-end host"},
                                     std::pair{LinkTiming::kXhci, "xHCI host"}}) {
    double ms = 0;
    std::uint64_t bytes = 0;
    const double share = ShareOfBest(argv[0], argv[1], timing, &ms, &bytes);
    if (share < 0) {
      std::printf("WinUSB route, %s: a download failed\n", name);
      status = 1;
      continue;
    }
    std::printf("WinUSB route, every file (%llu bytes), %s: link %.1f ms, best/taken %.3f\n",
                static_cast<unsigned long long>(bytes), name, ms, share);
  }
  std::fflush(stdout);
  return status;
}
