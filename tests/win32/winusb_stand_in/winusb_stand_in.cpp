// A stand-in winusb.dll for the test through Wine's own loader: put in the prefix's system
// folder, it is what LoadLibraryExA(..., LOAD_LIBRARY_SEARCH_SYSTEM32) finds, and each of
// its functions hands the call on to the emulated WinUSB of the test program that loaded
// the DLL under test (WinUsbStandInFunction). Wine's own winusb.dll aborts on Initialize.
#include <windows.h>
#include <winusb.h>

namespace {

template <typename F>
F Emulated(const char* name) {
  using Lookup = void* (*)(const char*);
  static Lookup lookup = reinterpret_cast<Lookup>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "WinUsbStandInFunction")));
  return lookup != nullptr ? reinterpret_cast<F>(lookup(name)) : nullptr;
}

}  // namespace

#define KLY_STAND_IN(name, params, args)                              \
  extern "C" __declspec(dllexport) BOOL WINAPI WinUsb_##name params { \
    using F = BOOL(WINAPI*) params;                                   \
    const F f = Emulated<F>("WinUsb_" #name);                         \
    if (f == nullptr) {                                               \
      SetLastError(ERROR_NOT_SUPPORTED);                              \
      return FALSE;                                                   \
    }                                                                 \
    return f args;                                                    \
  }

KLY_STAND_IN(Initialize, (HANDLE file, WINUSB_INTERFACE_HANDLE* out), (file, out))
KLY_STAND_IN(Free, (WINUSB_INTERFACE_HANDLE h), (h))
KLY_STAND_IN(QueryInterfaceSettings,
             (WINUSB_INTERFACE_HANDLE h, UCHAR a, USB_INTERFACE_DESCRIPTOR* d), (h, a, d))
KLY_STAND_IN(QueryPipe, (WINUSB_INTERFACE_HANDLE h, UCHAR a, UCHAR i, WINUSB_PIPE_INFORMATION* p),
             (h, a, i, p))
KLY_STAND_IN(SetPipePolicy, (WINUSB_INTERFACE_HANDLE h, UCHAR p, ULONG t, ULONG n, PVOID v),
             (h, p, t, n, v))
KLY_STAND_IN(ControlTransfer,
             (WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET s, PUCHAR b, ULONG n, PULONG t,
              LPOVERLAPPED o),
             (h, s, b, n, t, o))
KLY_STAND_IN(ReadPipe,
             (WINUSB_INTERFACE_HANDLE h, UCHAR p, PUCHAR b, ULONG n, PULONG g, LPOVERLAPPED o),
             (h, p, b, n, g, o))
KLY_STAND_IN(AbortPipe, (WINUSB_INTERFACE_HANDLE h, UCHAR p), (h, p))
KLY_STAND_IN(ResetPipe, (WINUSB_INTERFACE_HANDLE h, UCHAR p), (h, p))
KLY_STAND_IN(GetOverlappedResult, (WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED o, LPDWORD g, BOOL w),
             (h, o, g, w))

// Tells the test that the module it found is this one.
extern "C" __declspec(dllexport) int KlyWinUsbStandIn() { return 1; }
