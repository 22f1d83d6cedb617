#include "platform/win32/winusb_library.h"

namespace kly::win32 {
namespace {

HMODULE library = nullptr;
WinUsbFunctions table{};
bool complete = false;

template <typename F>
bool Find(F& slot, const char* name, const char** missing) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  if (slot == nullptr) *missing = name;
  return slot != nullptr;
}

}  // namespace

WinUsbLoad LoadWinUsb(const WinUsbFunctions** functions, const char** missing) {
  *missing = kWinUsbLibrary;
  if (!complete) {
    if (library == nullptr) {
      // System32 only: the application's folder and the current folder are not searched.
      library = LoadLibraryExA(kWinUsbLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (library == nullptr) return WinUsbLoad::kNoLibrary;
    }
    WinUsbFunctions t{};
    const bool all = Find(t.Initialize, "WinUsb_Initialize", missing) &&
                     Find(t.Free, "WinUsb_Free", missing) &&
                     Find(t.QueryInterfaceSettings, "WinUsb_QueryInterfaceSettings", missing) &&
                     Find(t.QueryPipe, "WinUsb_QueryPipe", missing) &&
                     Find(t.SetPipePolicy, "WinUsb_SetPipePolicy", missing) &&
                     Find(t.ControlTransfer, "WinUsb_ControlTransfer", missing) &&
                     Find(t.ReadPipe, "WinUsb_ReadPipe", missing) &&
                     Find(t.AbortPipe, "WinUsb_AbortPipe", missing) &&
                     Find(t.ResetPipe, "WinUsb_ResetPipe", missing) &&
                     Find(t.GetOverlappedResult, "WinUsb_GetOverlappedResult", missing);
    if (!all) return WinUsbLoad::kNoFunction;
    table = t;
    complete = true;
  }
  *missing = nullptr;
  *functions = &table;
  return WinUsbLoad::kLoaded;
}

}  // namespace kly::win32
