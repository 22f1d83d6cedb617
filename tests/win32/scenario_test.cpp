// The Windows DLL and the host build agree byte for byte: the same scenario on the same
// camera image (built and run by tests/win32/host first; run_wine_tests.sh passes the
// image and the host's output folder in KLY_SCENARIO_IMAGE and KLY_SCENARIO_HOST).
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
#include "scenario.h"
#include "test_camera.h"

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

WIN_TEST(WindowsDllDeliversTheSameBytesAsTheHostBuild) {
  const char* image = std::getenv("KLY_SCENARIO_IMAGE");
  const char* hostOutput = std::getenv("KLY_SCENARIO_HOST");
  if (image == nullptr || hostOutput == nullptr) {
    wt::Skip("needs KLY_SCENARIO_IMAGE and KLY_SCENARIO_HOST (run_wine_tests.sh sets them)");
  }
  std::string hostFolder = hostOutput;
  if (hostFolder.back() != '\\') hostFolder += '\\';

  // The driver points to the camera and the DLL is given the driver, so they are declared in this
  // order and destroyed in reverse.
  kly::sim::CameraEmulator camera;
  std::string error;
  REQUIRE(kly::sim::LoadCameraImage(image, camera, &error));
  wt::EmulatedDriver driver(&camera);
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());

  const std::string folder = wt::ProgramDirectory() + "scenario-win\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  // Every file in the folder is compared later, so one left by an earlier run would make the two
  // sets differ.
  for (const std::string& old : FilesIn(folder)) DeleteFileA((folder + old).c_str());
  // Filled by position, in the order of ScenarioApi's fields. Several entries share a type, such
  // as Close and Open, so swapping them would still compile.
  const wt::ScenarioApi api = {
      dll->Close,        dll->DeleteAllFiles,      dll->DeleteFile,          dll->GetAVIFile,
      dll->GetConnectModel, dll->GetFWVersion,     dll->GetFileInfo,         dll->GetImage,
      dll->GetStorageMediaInfo, dll->GetStorageMediaType, dll->GetThumbnail, dll->Open,
      dll->Snap,         Alloc,                    Lock,                     Unlock,
      Free};
  REQUIRE(wt::RunScenario(api, folder));
  std::vector<std::string> sleeps;
  for (std::uint32_t ms : driver.Sleeps()) sleeps.push_back(std::to_string(ms));
  // The camera's transcript and the driver's sleeps are compared as files too, so both must be
  // written before the folder is listed. The host folder needs files of the same names.
  REQUIRE(wt::WriteLinesFile(folder + "transcript.txt", camera.Rendered(kly::sim::RenderWhat::kAll)));
  REQUIRE(wt::WriteLinesFile(folder + "sleeps.txt", sleeps));

  const std::set<std::string> ours = FilesIn(folder);
  const std::set<std::string> theirs = FilesIn(hostFolder);
  // Two empty folders would be equal, so a minimum number of files is required as well.
  CHECK(ours.size() >= 10);
  CHECK(ours == theirs);
  for (const std::string& name : ours) {
    std::vector<char> a, b;
    if (!ReadFileBytes(folder + name, &a) || !ReadFileBytes(hostFolder + name, &b)) {
      wt::Fail(__FILE__, __LINE__, name + ": missing on one side");
      continue;
    }
    if (a == b) continue;
    // Finds the first difference for the message. When one file is the start of the other, this is
    // the shorter length: 100 against 120 bytes gives byte 100.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    wt::Fail(__FILE__, __LINE__, name + ": differs from byte " + std::to_string(at) + " (" +
                                     std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
                                     " bytes)");
  }
  // Checked after the scenario has called Close. Joined gives an empty string for no violations,
  // and otherwise the failed check has their text to show.
  CHECK_EQ(wt::Joined(driver.Violations()), std::string());
  CHECK_EQ(driver.LiveReads(), 0);
  CHECK_EQ(driver.OpenDevices(), 0);
}

}  // namespace
