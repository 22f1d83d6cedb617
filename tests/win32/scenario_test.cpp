// The Windows DLL and the host build agree byte for byte: the same scenario on the same
// camera image (built and run by tests/win32/host first; run_wine_tests.sh passes the
// image and the host's output folder in KLY_SCENARIO_IMAGE and KLY_SCENARIO_HOST).
#include "scenario.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "emulated_driver.h"
#include "emulator/camera_emulator.h"
#include "emulator/camera_image_file.h"
#include "kly_dll.h"
#include "test_camera.h"
#include "winusb_camera.h"

namespace {

// Moveable memory gives a handle rather than a pointer, so the contents are reached through Lock.
// Zero-filling makes bytes the DLL leaves unwritten the same in every run.
KLY_HGLOBAL Alloc(std::size_t bytes) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes); }
void* Lock(KLY_HGLOBAL block) { return GlobalLock(block); }
void Unlock(KLY_HGLOBAL block) { GlobalUnlock(block); }
void Free(KLY_HGLOBAL block) { GlobalFree(block); }

bool ReadFileBytes(const std::string& path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  // False only when the file cannot be opened; an empty file gives true and no bytes.
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Plain files only, which also drops "." and "..". The folder must end in a backslash, as "*" is
// appended directly. The set sorts the names, so two folders compare equal whatever order the
// system lists them in. A folder that cannot be searched gives an empty set.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.insert(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// A transcript without the lines of connections opened ("O ...") and closed ("X ...").
std::vector<char> WithoutOpenings(const std::vector<char>& text) {
  std::vector<char> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n') ++end;
    if (end < text.size()) ++end;
    const bool opening =
        end - start >= 2 && (text[start] == 'O' || text[start] == 'X') && text[start + 1] == ' ';
    if (!opening) out.insert(out.end(), text.begin() + start, text.begin() + end);
    start = end;
  }
  return out;
}

// Runs the scenario on the camera image, the camera on its driver or bound to WinUSB,
// and compares every file with the host's.
void CompareWithTheHostBuild(bool winusb) {
#if defined(_WIN64)
  if (!winusb) wt::Skip("the camera's driver has no 64-bit build");
#endif
  const char* image = std::getenv("KLY_SCENARIO_IMAGE");
  const char* hostOutput = std::getenv("KLY_SCENARIO_HOST");
  if (image == nullptr || hostOutput == nullptr) {
    wt::Skip("needs KLY_SCENARIO_IMAGE and KLY_SCENARIO_HOST (run_wine_tests.sh sets them)");
  }
  std::string hostFolder = hostOutput;
  if (hostFolder.back() != '\\') hostFolder += '\\';

  wt::UsbSettingFolders setting(nullptr, nullptr);
  kly::sim::CameraEmulator camera;
  std::string error;
  REQUIRE(kly::sim::LoadCameraImage(image, camera, &error));
  wt::EmulatedDriver driver(&camera);
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  if (winusb) {
    wt::WinUsbSetup bound;
    bound.found = wt::WinUsbSetup::Found::kByCameraClass;
    bound.path = wt::kWinUsbClassPath;
    driver.PresentWinUsb(bound);
  }

  const std::string folder =
      wt::ProgramDirectory() + (winusb ? "scenario-winusb\\" : "scenario-win\\");
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& old : FilesIn(folder)) DeleteFileA((folder + old).c_str());
  const wt::ScenarioApi api = {
      dll->Close,        dll->DeleteAllFiles,      dll->DeleteFile,          dll->GetAVIFile,
      dll->GetConnectModel, dll->GetFWVersion,     dll->GetFileInfo,         dll->GetImage,
      dll->GetStorageMediaInfo, dll->GetStorageMediaType, dll->GetThumbnail, dll->Open,
      dll->Snap,         Alloc,                    Lock,                     Unlock,
      Free};
  REQUIRE(wt::RunScenario(api, folder));
  std::vector<std::string> sleeps;
  for (std::uint32_t ms : driver.Sleeps()) sleeps.push_back(std::to_string(ms));
  REQUIRE(wt::WriteLinesFile(folder + "transcript.txt", camera.Rendered(kly::sim::RenderWhat::kAll)));
  REQUIRE(wt::WriteLinesFile(folder + "sleeps.txt", sleeps));

  const std::set<std::string> ours = FilesIn(folder);
  const std::set<std::string> theirs = FilesIn(hostFolder);
  CHECK(ours.size() >= 10);
  CHECK(ours == theirs);
  for (const std::string& name : ours) {
    std::vector<char> a, b;
    if (!ReadFileBytes(folder + name, &a) || !ReadFileBytes(hostFolder + name, &b)) {
      wt::Fail(__FILE__, __LINE__, name + ": missing on one side");
      continue;
    }
    // On WinUSB the camera is opened another way (WinUSB's handle, not the driver's
    // interface); every request and read must still be the same.
    if (winusb && name == "transcript.txt") {
      a = WithoutOpenings(a);
      b = WithoutOpenings(b);
    }
    if (a == b) continue;
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    wt::Fail(__FILE__, __LINE__, name + ": differs from byte " + std::to_string(at) + " (" +
                                     std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
                                     " bytes)");
  }
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  CHECK_EQ(driver.LiveReads(), 0);
  CHECK_EQ(driver.OpenDevices(), 0);
  CHECK_EQ(driver.WinUsbHandles(), 0);
  if (winusb) {
    CHECK(wt::Find(driver.Calls(), "load winusb.dll") != std::string::npos);
    CHECK(driver.MostReadsInFlight() >= 2);
  } else {
    CHECK(wt::Find(driver.Calls(), "load winusb.dll") == std::string::npos);
  }
}

WIN_TEST(WindowsDllDeliversTheSameBytesAsTheHostBuild) { CompareWithTheHostBuild(false); }

WIN_TEST(WindowsDllOnWinUsbDeliversTheSameBytesAsTheHostBuild) { CompareWithTheHostBuild(true); }

}  // namespace
