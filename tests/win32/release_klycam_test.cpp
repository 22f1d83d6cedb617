// The release zip's klycam.exe, unpacked by run_wine_tests.sh, downloads every file of the
// emulated camera on WinUSB and keeps its lasting names in %LOCALAPPDATA%\kly4qzt.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "kly_dll.h"
#include "run_with_camera.h"

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string Head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return in ? s : "";
}

WIN_TEST(ReleaseKlycamDownloadsEveryFileOfTheEmulatedCamera) {
  const char* klycam = std::getenv("KLY_RELEASE_KLYCAM");
  const char* image = std::getenv("KLY_SCENARIO_IMAGE");
  const char* temp = std::getenv("KLY_TEST_TEMP");
  if (klycam == nullptr || image == nullptr || temp == nullptr)
    wt::Skip("needs the unpacked release (run_wine_tests.sh sets KLY_RELEASE_KLYCAM)");
  const std::string root = std::string(temp) + "\\release-klycam";
  const std::string photos = root + "\\photos";
  const std::string local = root + "\\local";
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA(local.c_str(), nullptr);
  SetEnvironmentVariableA("KLY_INJECT_IMAGE", image);
  SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
  const std::string log = root + "\\klycam.txt";
  const int code = wt::RunWithEmulatedCamera(klycam, "get --all -o \"" + photos + "\"", log);
  SetEnvironmentVariableA("KLY_INJECT_IMAGE", nullptr);
  std::ifstream in(log, std::ios::binary);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (code != 0 || FilesIn(photos).empty())
    wt::Fail(__FILE__, __LINE__, "klycam exited " + std::to_string(code) + ":\n" + said);

  const std::vector<std::string> got = FilesIn(photos);
  int pictures = 0, clips = 0;
  for (const std::string& name : got) {
    const std::string path = photos + "\\" + name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
      ++pictures;
      CHECK_EQ(Head(path, 2), std::string("\xFF\xD8"));
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0) {
      ++clips;
      CHECK_EQ(Head(path, 4), std::string("RIFF"));
    }
  }
  // The scenario's camera: the sample's pictures and clips, and two clips besides.
  CHECK(pictures >= 1);
  CHECK(clips >= 2);
  // The names it gave them last: its state is in the local application data folder.
  bool state = false;
  for (const std::string& name : FilesIn(local + "\\kly4qzt"))
    state = state || (name.rfind("camera-", 0) == 0 && name.size() > 6 &&
                      name.compare(name.size() - 6, 6, ".names") == 0);
  CHECK(state);
  if (pictures == 0 || clips < 2 || !state) {
    std::string names;
    for (const std::string& n : got) names += " " + n;
    wt::Fail(__FILE__, __LINE__, "in " + photos + ":" + names + "\nklycam said:\n" + said);
  }
}

}  // namespace
