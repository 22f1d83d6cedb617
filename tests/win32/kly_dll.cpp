/*
 * Loads the DLL from the test program's folder, redirects its imports if a driver is given, then
 * looks up the exports by name. The destructor unloads it, so a LoadedDll's lifetime is that of
 * its reference to the module.
 */
#include "kly_dll.h"

#include <type_traits>

#include "emulated_driver.h"

namespace wt {

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  // Adding one keeps the backslash, so C:\t\a.exe gives C:\t\.
  return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string DllPath() { return ProgramDirectory() + "Kly4qzt.dll"; }

LoadedDll::LoadedDll(EmulatedDriver* driver, bool sleepOnly) {
  module_ = LoadLibraryA(DllPath().c_str());
  if (module_ == nullptr) return;
  if (driver != nullptr) {
    // Done before any export can be called, so the first device call already reaches the driver.
    notImported_ = sleepOnly ? driver->InstallSleepOnly(module_) : driver->Install(module_);
  }
  complete_ = true;
  auto get = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        reinterpret_cast<void*>(GetProcAddress(module_, name)));
    // One missing export is enough to make loaded() false.
    if (slot == nullptr) complete_ = false;
  };
  get(exports_.Close, "KLY_Close");
  get(exports_.DeleteAllFiles, "KLY_DeleteAllFiles");
  get(exports_.DeleteFile, "KLY_DeleteFile");
  get(exports_.GetAVIFile, "KLY_GetAVIFile");
  get(exports_.GetConnectModel, "KLY_GetConnectModel");
  get(exports_.GetFWVersion, "KLY_GetFWVersion");
  get(exports_.GetFileInfo, "KLY_GetFileInfo");
  get(exports_.GetImage, "KLY_GetImage");
  get(exports_.GetStorageMediaInfo, "KLY_GetStorageMediaInfo");
  get(exports_.GetStorageMediaType, "KLY_GetStorageMediaType");
  get(exports_.GetThumbnail, "KLY_GetThumbnail");
  get(exports_.Open, "KLY_Open");
  get(exports_.Snap, "KLY_Snap");
}

LoadedDll::~LoadedDll() {
  // Code run on unload may still call hooked functions, so the driver must outlive this object;
  // declare it first.
  if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace wt
