// The shipping DLL, loaded fresh for a test (so that every case starts from the state
// the library has when it is loaded) and optionally wired to the emulated driver.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kly4qzt/kly4qzt.h"

namespace wt {

class EmulatedDriver;

// Path of Kly4qzt.dll: beside the test program.
std::string DllPath();
// Directory of the test program, with a trailing backslash.
std::string ProgramDirectory();

struct KlyExports {
  int32_t(__cdecl* Close)();
  int32_t(__cdecl* DeleteAllFiles)();
  int32_t(__cdecl* DeleteFile)(int32_t);
  int32_t(__cdecl* GetAVIFile)(int32_t, const char*);
  int32_t(__cdecl* GetConnectModel)();
  int32_t(__cdecl* GetFWVersion)(char*);
  int32_t(__cdecl* GetFileInfo)(int32_t, FileInfo*);
  int32_t(__cdecl* GetImage)(int32_t, KLY_HGLOBAL);
  int32_t(__cdecl* GetStorageMediaInfo)(StorageMediaInfo*);
  int32_t(__cdecl* GetStorageMediaType)(int32_t*);
  int32_t(__cdecl* GetThumbnail)(int32_t, KLY_HGLOBAL);
  int32_t(__cdecl* Open)();
  int32_t(__cdecl* Snap)();
};

class LoadedDll {
 public:
  // Loads the DLL; with a driver, its device imports (and Sleep) go to the driver; with
  // sleepOnly, only Sleep does.
  explicit LoadedDll(EmulatedDriver* driver, bool sleepOnly = false);
  ~LoadedDll();
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  bool loaded() const { return module_ != nullptr && complete_; }
  const KlyExports& operator*() const { return exports_; }
  const KlyExports* operator->() const { return &exports_; }
  HMODULE module() const { return module_; }
  // Hooked functions the DLL does not import (a device call made some other way would
  // bypass the emulated driver).
  const std::vector<std::string>& notImported() const { return notImported_; }

 private:
  HMODULE module_ = nullptr;
  bool complete_ = false;
  KlyExports exports_{};
  std::vector<std::string> notImported_;
};

}  // namespace wt
