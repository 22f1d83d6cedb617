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

WIN_TEST(ViewerReceivesFileInfoTraceLinesWithTheirTerminatingZero) {
  REQUIRE(FindWindowA(nullptr, "VIDezodar") == nullptr);
  const std::string output = wt::ProgramDirectory() + "videzodar_trace.txt";
  HANDLE viewer = wt::StartProgram("VIDezodar.exe", "--sizes", output);
  REQUIRE(viewer != nullptr);
  HWND window = WaitForViewer(viewer);
  if (window == nullptr) {
    DWORD code = 0;
    GetExitCodeProcess(viewer, &code);
    TerminateProcess(viewer, 1);
    wt::Fail(__FILE__, __LINE__, "viewer exit code " + std::to_string(code) + ", output: " + ReadLines(output));
  }
  REQUIRE(window != nullptr);

  auto camera = wt::CameraWithPictures(3);
  wt::EmulatedDriver driver(camera.get());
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

  PostMessageA(window, WM_CLOSE, 0, 0);
  CHECK_EQ(WaitForSingleObject(viewer, 20000), WAIT_OBJECT_0);
  CloseHandle(viewer);
  CHECK_EQ(ReadLines(output), Expected("into - KLY_GetFileInfo 3") +
                                Expected("return - KLY_GetFileInfo 3") +
                                Expected("into - KLY_GetFileInfo 2"));
  dll->Close();
}

}  // namespace
