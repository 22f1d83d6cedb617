// Trace lines reach the VIDezodar viewer (a separate Wine process with a real window,
// under Xvfb) as WM_COPYDATA, cbData counting the terminating zero.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "check.h"
#include "child_process.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

// The viewer's output with its line ends (CR LF in a Windows text stream) as "\n".
std::string ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text;
  for (char c : s.str()) {
    if (c != '\r') text.push_back(c);
  }
  return text;
}

std::string Expected(const std::string& line) {
  return "[0 " + std::to_string(line.size() + 1) + "] " + line + "\n";
}

// Waits (bounded) for the viewer's window to appear; null when it does not.
HWND WaitForViewer(HANDLE viewer) {
  for (int i = 0; i < 400; ++i) {
    if (HWND w = FindWindowA(nullptr, "VIDezodar")) return w;
    if (WaitForSingleObject(viewer, 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// Starts a viewer, waits for its window, makes the DLL send three trace lines, and
// returns what the viewer printed. `closes` means the viewer leaves by itself after
// the three lines; otherwise it is sent WM_CLOSE.
std::string TraceThroughViewer(const std::string& exe, const std::string& arguments,
                               bool closes) {
  if (FindWindowA(nullptr, "VIDezodar") != nullptr) {
    wt::Fail(__FILE__, __LINE__, "a VIDezodar window is open already");
    return std::string();
  }
  const std::string output = wt::ProgramDirectory() + "viewer_output.txt";
  HANDLE viewer = wt::StartProgram(exe, arguments, output);
  if (viewer == nullptr) {
    wt::Fail(__FILE__, __LINE__, "cannot start " + exe);
    return std::string();
  }
  HWND window = WaitForViewer(viewer);
  if (window == nullptr) {
    DWORD code = 0;
    GetExitCodeProcess(viewer, &code);
    TerminateProcess(viewer, 1);
    CloseHandle(viewer);
    wt::Fail(__FILE__, __LINE__, exe + " made no window; exit code " + std::to_string(code) +
                                     ", output: " + ReadLines(output));
    return std::string();
  }

  auto camera = wt::CameraWithPictures(3);
  wt::EmulatedDriver driver(camera.get());
  {
    wt::LoadedDll dll(&driver);
    REQUIRE(dll.loaded());
    StorageMediaInfo media{};
    CHECK_EQ(dll->GetStorageMediaInfo(&media), KLY_OK);
    FileInfo info{};
    CHECK_EQ(dll->GetFileInfo(3, &info), KLY_OK);
    // With the camera gone the connection does not open again: only the entry line.
    camera->Unplug();
    char version[5];
    CHECK_EQ(dll->GetFWVersion(version), KLY_ERR_FAIL);
    CHECK_EQ(dll->GetFileInfo(2, &info), KLY_ERR_FAIL);
    camera->Replug();
    dll->Close();
  }
  if (!closes) PostMessageA(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(viewer, 20000) == WAIT_OBJECT_0;
  CHECK(ended);
  if (!ended) TerminateProcess(viewer, 1);
  DWORD code = 1;
  GetExitCodeProcess(viewer, &code);
  CHECK_EQ(code, 0u);
  CloseHandle(viewer);
  return ReadLines(output);
}

WIN_TEST(ViewerReceivesFileInfoTraceLinesWithTheirTerminatingZero) {
  CHECK_EQ(TraceThroughViewer("VIDezodar.exe", "--sizes", false),
           Expected("into - KLY_GetFileInfo 3") + Expected("return - KLY_GetFileInfo 3") +
               Expected("into - KLY_GetFileInfo 2"));
}

void RequireKlycam() {
  if (GetFileAttributesA((wt::ProgramDirectory() + "klycam.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
    wt::Skip("klycam.exe was not built");
}

WIN_TEST(KlycamTraceIsAViewerToo) {
  RequireKlycam();
  CHECK_EQ(TraceThroughViewer("klycam.exe", "--quiet trace --count 3", true),
           std::string("into - KLY_GetFileInfo 3\nreturn - KLY_GetFileInfo 3\n"
                       "into - KLY_GetFileInfo 2\n"));
}

WIN_TEST(KlycamLooksForTheRealCameraAndSaysWhenThereIsNone) {
  RequireKlycam();
  // Nothing redirected in klycam.exe's own process: Wine has no camera to offer.
  const std::string output = wt::ProgramDirectory() + "klycam_info.txt";
  HANDLE klycam = wt::StartProgram("klycam.exe", "info", output);
  REQUIRE(klycam != nullptr);
  CHECK_EQ(WaitForSingleObject(klycam, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(klycam, &code);
  CloseHandle(klycam);
  CHECK_EQ(code, 1u);
  CHECK(ReadLines(output).find("camera not found") != std::string::npos);
}

}  // namespace
