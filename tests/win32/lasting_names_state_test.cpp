// klycam.exe's lasting names on Windows: the state file of a camera under
// %LOCALAPPDATA%\kly4qzt, replaced whole, and its lock taken by one run at a time.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "check.h"
#include "name_state.h"

namespace {

struct LocalAppData {
  LocalAppData() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root = std::string(temp) + "kly-local-app-data";
    CreateDirectoryA(root.c_str(), nullptr);
    if (const char* v = std::getenv("LOCALAPPDATA")) before = v;
    _putenv(("LOCALAPPDATA=" + root).c_str());
  }
  ~LocalAppData() {
    _putenv(("LOCALAPPDATA=" + before).c_str());
    WIN32_FIND_DATAA found;
    const std::string folder = root + "\\kly4qzt\\";
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((folder + found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA((root + "\\kly4qzt").c_str());
    RemoveDirectoryA(root.c_str());
  }
  std::string root, before;
};

WIN_TEST(LastingNamesLiveInLocalAppDataReplacedWholeUnderOneLock) {
  LocalAppData local;
  CHECK_EQ(kly::names::StateFolder(), local.root + "\\kly4qzt");

  kly::names::NameStateFile a;
  std::string why;
  REQUIRE(a.Open("usb 0a1b:0102", &why));
  CHECK_EQ(a.path().rfind(local.root + "\\kly4qzt\\camera-", 0), 0u);
  bool busy = false;
  REQUIRE(a.Lock(0.0, &busy, &why));
  std::string text;
  bool missing = false;
  CHECK(!a.Read(&text, &missing, &why));
  CHECK(missing);
  REQUIRE(a.Write("first\n", &why));
  REQUIRE(a.Write("second\n", &why));
  CHECK(a.Read(&text, &missing, &why));
  CHECK_EQ(text, std::string("second\n"));

  // Another run of the same camera waits, then gives up while the lock is held.
  kly::names::NameStateFile b;
  REQUIRE(b.Open("usb 0a1b:0102", &why));
  CHECK(!b.Lock(0.1, &busy, &why));
  CHECK(busy);
  a.Unlock();
  CHECK(b.Lock(0.0, &busy, &why));
  CHECK(b.Read(&text, &missing, &why));
  CHECK_EQ(text, std::string("second\n"));
  b.Unlock();

  // Nothing but the state and its lock is left in the folder: no temporary file.
  int files = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((local.root + "\\kly4qzt\\*").c_str(), &found);
  REQUIRE(search != INVALID_HANDLE_VALUE);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++files;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  CHECK_EQ(files, 2);
}

WIN_TEST(LastingNamesWithoutLocalAppDataAreKeptForTheRunOnly) {
  LocalAppData local;
  _putenv("LOCALAPPDATA=relative\\folder");
  kly::names::NameStateFile f;
  std::string why;
  CHECK_EQ(kly::names::StateFolder(), std::string());
  CHECK(!f.Open("usb 0a1b:0102", &why));
  CHECK(!why.empty());
}

}  // namespace
