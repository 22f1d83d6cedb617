// The DLL on a camera bound to WinUSB: which route it takes, what it loads, how it
// fails. The camera's driver and WinUSB are both the emulated driver's (emulated_driver.h).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache_folder.h"
#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "pe_file.h"
#include "test_camera.h"
#include "winusb_camera.h"

namespace {

using Found = wt::WinUsbSetup::Found;

struct RouteCase {
  const char* name;
  bool vendorDriver;  // the camera's own driver is there (and WinUSB beside it)
  wt::WinUsbSetup winusb;
  const char* ids;      // KLY4QZT_USB; null: not set
  const char* usbConf;  // %APPDATA%\kly4qzt\usb.conf; null: none
  std::int32_t result;
  bool loadsWinUsb;  // winusb.dll is asked for
};

wt::WinUsbSetup Bound(Found found) {
  wt::WinUsbSetup s;
  s.found = found;
  s.path = found == Found::kByCameraClass ? wt::kWinUsbClassPath : wt::kWinUsbDevicePath;
  return s;
}
wt::WinUsbSetup With(wt::WinUsbSetup s, void (*change)(wt::WinUsbSetup&)) {
  change(s);
  return s;
}

WIN_TEST(RouteTableVendorDriverFirstThenWinUsbByClassOrByIds) {
  const RouteCase cases[] = {
      {"vendor driver present", true, Bound(Found::kByCameraClass), "0a1b:0102", nullptr, KLY_OK,
       false},
      {"WinUSB by the INF's class, no ids", false, Bound(Found::kByCameraClass), nullptr, nullptr,
       KLY_OK, true},
      {"WinUSB by the USB device and KLY4QZT_USB", false, Bound(Found::kByUsbDevice), "0a1b:0102",
       nullptr, KLY_OK, true},
      {"WinUSB by the USB device and usb.conf", false, Bound(Found::kByUsbDevice), nullptr,
       "# the camera\n0a1b:0102\n", KLY_OK, true},
      {"WinUSB by the USB device, other ids named", false, Bound(Found::kByUsbDevice), "0a1b:0103",
       nullptr, KLY_ERR_FAIL, false},
      {"WinUSB by the USB device, no ids", false, Bound(Found::kByUsbDevice), nullptr, nullptr,
       KLY_ERR_FAIL, false},
      {"neither", false, wt::WinUsbSetup{}, "0a1b:0102", nullptr, KLY_ERR_FAIL, false},
      {"winusb.dll missing", false,
       With(Bound(Found::kByCameraClass), [](wt::WinUsbSetup& s) { s.libraryPresent = false; }),
       nullptr, nullptr, KLY_ERR_FAIL, true},
      {"WinUsb_ReadPipe missing", false,
       With(Bound(Found::kByCameraClass),
            [](wt::WinUsbSetup& s) { s.missingFunction = "WinUsb_ReadPipe"; }),
       nullptr, nullptr, KLY_ERR_FAIL, true},
      {"access denied", false,
       With(Bound(Found::kByUsbDevice),
            [](wt::WinUsbSetup& s) { s.openError = ERROR_ACCESS_DENIED; }),
       "0a1b:0102", nullptr, KLY_ERR_FAIL, true},
      {"held by another program", false,
       With(Bound(Found::kByCameraClass),
            [](wt::WinUsbSetup& s) { s.openError = ERROR_SHARING_VIOLATION; }),
       nullptr, nullptr, KLY_ERR_FAIL, true},
  };
  for (const RouteCase& c : cases) {
#if defined(_WIN64)
    if (c.vendorDriver) continue;  // the camera's driver has no 64-bit build
#endif
    wt::UsbSettingFolders folders(c.ids, c.usbConf);
    auto camera = wt::CameraWithPictures(2);
    wt::EmulatedDriver driver(camera.get());
    wt::LoadedDll dll(&driver);
    REQUIRE(dll.loaded());
    if (!c.vendorDriver) {
      if (c.winusb.found == Found::kNone) camera->interfaces().clear();  // no driver at all
      driver.PresentWinUsb(c.winusb);
    } else {
      wt::WinUsbSetup present = c.winusb;
      present.found = Found::kNone;  // WinUSB is there, bound to nothing
      driver.PresentWinUsb(present);
    }
    const std::string why = std::string(c.name) + ": ";
    const std::int32_t r = dll->Open();
    if (r != c.result) wt::Fail(__FILE__, __LINE__, why + "result " + std::to_string(r));
    const bool loaded = !wt::Only(driver.Calls(), "load winusb.dll").empty();
    if (loaded != c.loadsWinUsb)
      wt::Fail(__FILE__, __LINE__, why + "winusb.dll asked for: " + std::to_string(loaded));
    if (r == KLY_OK) {
      StorageMediaInfo media{};
      if (dll->GetStorageMediaInfo(&media) != KLY_OK || media.fileCount != 2)
        wt::Fail(__FILE__, __LINE__, why + "the directory was not read");
      const int handles = c.vendorDriver ? 0 : 1;
      if (driver.WinUsbHandles() != handles) wt::Fail(__FILE__, __LINE__, why + "WinUSB handles");
    }
    dll->Close();
    for (const std::string& v : driver.Violations()) wt::Fail(__FILE__, __LINE__, why + v);
    if (driver.WinUsbHandles() != 0) wt::Fail(__FILE__, __LINE__, why + "an Initialize not freed");
    if (driver.OpenDevices() != 0) wt::Fail(__FILE__, __LINE__, why + "a device left open");
    if (driver.OpenSets() != 0) wt::Fail(__FILE__, __LINE__, why + "a set not destroyed");
    if (camera->openConnections() != 0) wt::Fail(__FILE__, __LINE__, why + "camera left open");
  }
}

WIN_TEST(WinUsbIsLoadedOnceFromTheSystemFolderOnly) {
  wt::UsbSettingFolders folders(nullptr, nullptr);
  auto camera = wt::CameraWithPictures(1);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  driver.PresentWinUsb(Bound(Found::kByCameraClass));
  StorageMediaInfo media{};
  for (int i = 0; i < 3; ++i) {
    CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
    CHECK_EQ(dll->Close(), KLY_OK);
  }
  // The first open of the camera loads it, with LOAD_LIBRARY_SEARCH_SYSTEM32 and nothing
  // else; later discoveries use what was loaded.
  std::vector<std::string> winusb;
  for (const std::string& r : driver.LibraryRequests()) {
    if (r.rfind("winusb", 0) == 0 || r.rfind("WINUSB", 0) == 0) winusb.push_back(r);
  }
  CHECK_EQ(wt::Joined(winusb), std::string("winusb.dll 800\n"));
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  CHECK_EQ(driver.WinUsbInitializes(), 6);  // each discovery: the probe, then the pipe
  CHECK_EQ(driver.WinUsbHandles(), 0);
}

WIN_TEST(LoadingTheDllLoadsNoWinUsbAndItsImportsStayTheSystemsOwn) {
  const wt::PeFile pe = wt::ReadPeFile(wt::DllPath());
  REQUIRE(pe.valid);
  bool loadLibraryEx = false, getProcAddress = false;
  for (const wt::PeImport& imp : pe.imports) {
    for (const std::string& f : imp.functions) {
      loadLibraryEx = loadLibraryEx || f == "LoadLibraryExA";
      getProcAddress = getProcAddress || f == "GetProcAddress";
      if (f.rfind("WinUsb_", 0) == 0)
        wt::Fail(__FILE__, __LINE__, "imports " + f + " from " + imp.dll);
    }
  }
  CHECK(loadLibraryEx);
  CHECK(getProcAddress);
  {
    wt::LoadedDll dll(nullptr);
    REQUIRE(dll.loaded());
    CHECK(GetModuleHandleA("winusb.dll") == nullptr);
  }
}

}  // namespace

namespace {

WIN_TEST(WineLoaderGivesTheStandInWinUsbFromTheSystemFolder) {
  // run_wine_tests.sh puts the stand-in into the prefix's system folder and a copy beside
  // this program, with WINEDLLOVERRIDES=winusb=n.
  if (std::getenv("KLY_WINUSB_STAND_IN") == nullptr)
    wt::Skip("needs the stand-in winusb.dll in the system folder (run_wine_tests.sh)");
  wt::UsbSettingFolders folders(nullptr, nullptr);
  auto camera = wt::CameraWithPictures(2);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  wt::WinUsbSetup bound = Bound(Found::kByCameraClass);
  bound.systemLoader = true;
  driver.PresentWinUsb(bound);
  StorageMediaInfo media{};
  CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
  CHECK_EQ(media.fileCount, 2);
  const HMODULE winusb = GetModuleHandleA("winusb.dll");
  REQUIRE(winusb != nullptr);
  CHECK(GetProcAddress(winusb, "KlyWinUsbStandIn") != nullptr);
  char loaded[MAX_PATH] = {};
  char system[MAX_PATH] = {};
  GetModuleFileNameA(winusb, loaded, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  // Not the copy in the application's folder.
  CHECK_EQ(wt::Lower(loaded), wt::Lower(std::string(system) + "\\winusb.dll"));
  CHECK_EQ(dll->Close(), KLY_OK);
  CHECK_EQ(driver.WinUsbHandles(), 0);
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
}

}  // namespace
