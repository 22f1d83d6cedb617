// winusb.dll, loaded at the first need of it and only from the system folder (never from
// the application's folder, where a planted copy would run in its process), its
// functions found by name. The DLL's import table names only the system DLLs it always
// needs, so that it loads where WinUSB is missing and the camera's own driver serves.
#pragma once

#include <winusb.h>

#include "platform/win32/windows_api.h"

namespace kly::win32 {

inline constexpr char kWinUsbLibrary[] = "winusb.dll";

struct WinUsbFunctions {
  BOOL(WINAPI* Initialize)(HANDLE, WINUSB_INTERFACE_HANDLE*);
  BOOL(WINAPI* Free)(WINUSB_INTERFACE_HANDLE);
  BOOL(WINAPI* QueryInterfaceSettings)(WINUSB_INTERFACE_HANDLE, UCHAR, USB_INTERFACE_DESCRIPTOR*);
  BOOL(WINAPI* QueryPipe)(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, WINUSB_PIPE_INFORMATION*);
  BOOL(WINAPI* SetPipePolicy)(WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, ULONG, PVOID);
  BOOL(WINAPI* ControlTransfer)
  (WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
  BOOL(WINAPI* ReadPipe)(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
  BOOL(WINAPI* AbortPipe)(WINUSB_INTERFACE_HANDLE, UCHAR);
  BOOL(WINAPI* ResetPipe)(WINUSB_INTERFACE_HANDLE, UCHAR);
  BOOL(WINAPI* GetOverlappedResult)(WINUSB_INTERFACE_HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
};

enum class WinUsbLoad { kLoaded, kNoLibrary, kNoFunction };

// Loads the library the first time it is asked for; later calls give the first answer
// but try again after a failure (WinUSB may have been installed meanwhile). *missing
// names what was not found.
WinUsbLoad LoadWinUsb(const WinUsbFunctions** functions, const char** missing);

}  // namespace kly::win32
