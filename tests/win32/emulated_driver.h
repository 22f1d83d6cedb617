// The camera's kernel-mode driver, simulated in the test process. It is reached by
// rewriting the DLL's imports of the device functions (SetupDi*, CreateFileA for device
// paths, CloseHandle, DeviceIoControl, ReadFile, CancelIo, GetOverlappedResult,
// WaitForSingleObject on read events) and of Sleep, so that the DLL's real Win32 code
// runs against a device bus (the camera emulator). Calls that are not the camera's pass
// through to the system.
//
// Reads really pend: ReadFile returns ERROR_IO_PENDING and a worker thread completes the
// OVERLAPPED (status, count, event) once the DLL waits for it. A read the bus says never
// finishes lets the DLL's time-out run on a virtual clock, and is completed as cancelled
// only after CancelIo, again from the worker thread.
#pragma once

#include <windows.h>
// after windows.h
#include <setupapi.h>
#include <winusb.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kly4qzt/host.h"
#include "usb/usb_link_model.h"

namespace wt {

// A camera bound to Microsoft's WinUSB in place of the camera's driver (emulated_winusb.cpp):
// winusb.dll as the DLL loads it (LoadLibraryExA, GetProcAddress) and its WinUsb_*
// functions, over the same device bus. Wine's own winusb.dll cannot serve: it aborts on
// WinUsb_Initialize.
struct WinUsbSetup {
  enum class Found {
    kNone,           // no device is bound to WinUSB
    kByCameraClass,  // bound with the camera's interface class (our INF)
    kByUsbDevice,    // only the USB device interface (Zadig), found by its ids
  };
  Found found = Found::kNone;
  std::string path;             // its device path
  bool libraryPresent = true;   // winusb.dll loads from the system folder
  std::string missingFunction;  // an export GetProcAddress does not find
  DWORD openError = 0;          // CreateFileA of the device fails with this
  DWORD initializeError = 0;    // WinUsb_Initialize fails with this
  // LoadLibraryExA and GetProcAddress are Wine's own: a stand-in winusb.dll in the
  // prefix's system folder comes back here through WinUsbStandInTable.
  bool systemLoader = false;
};

// A USB device that is not the camera; it is listed beside it and must never be opened.
inline constexpr char kOtherUsbDevicePath[] =
    "\\\\?\\usb#vid_046d&pid_c077#6&2a1b0c3d&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class EmulatedDriver {
 public:
  // `bus` may be null: the driver then presents no interface at all.
  explicit EmulatedDriver(kly::host::DeviceBus* bus);
  ~EmulatedDriver();
  EmulatedDriver(const EmulatedDriver&) = delete;
  EmulatedDriver& operator=(const EmulatedDriver&) = delete;

  // Routes the module's imports here. Returns the hooked functions it did not import.
  // winusb.dll is absent until PresentWinUsb says otherwise.
  std::vector<std::string> Install(HMODULE module);
  // From now on the camera is bound to WinUSB as `setup` says; the camera's driver and
  // its interfaces are gone.
  void PresentWinUsb(const WinUsbSetup& setup);
  // Only Sleep (a camera-less run whose sleeps are still watched).
  std::vector<std::string> InstallSleepOnly(HMODULE module);

  // What the DLL did, in order: "classdevs", "enum 0", "detail-size", "detail",
  // "destroy", "open <path>", "close <path>", "ioctl <req> <value> <index> <dir> <len>",
  // "read <len>", "wait <ms>", "cancel", "result", "sleep <ms>".
  std::vector<std::string> Calls();
  std::vector<std::string> Violations();  // anything a real driver would not accept
  std::vector<std::uint32_t> Sleeps();
  std::uint64_t ClockMs();                // virtual time: sleeps and timed-out waits
  void ClearRecords();

  // Objects still held by the DLL: device handles, device information sets, read events.
  int OpenDevices();
  int OpenSets();
  int LiveReads();

  // WinUSB: the library requests as "<name> <flags in hex>", the Initialize handles not
  // freed, the Initialize calls, and the most reads that were out at once.
  std::vector<std::string> LibraryRequests();
  int WinUsbHandles();
  int WinUsbInitializes();
  std::size_t MostReadsInFlight();

  // Bulk reads that the bus completes at once are still made to pend (the usual way of
  // a USB driver); off, they complete inside ReadFile.
  void SetPendAllReads(bool on);
  // Times WinUSB's traffic on the model of one full-speed link (off by default); the
  // times since the last call (which starts the clocks again).
  void SetLinkTiming(kly::sim::usb::LinkTiming timing);
  kly::sim::usb::LinkTimes LinkTimes();
  // Called on the DLL's thread after every WinUsb_ReadPipe with the count of them so far.
  void SetOnWinUsbRead(std::function<void(std::uint32_t)> onRead);
  // Called on the DLL's thread for every Sleep, after it is recorded.
  void SetOnSleep(std::function<void(std::uint32_t)> onSleep);

  // --- entered from the hooks ---
  HDEVINFO ClassDevs(const GUID* cls, PCSTR enumerator, HWND parent, DWORD flags);
  BOOL EnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                      PSP_DEVICE_INTERFACE_DATA data);
  BOOL InterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                       PSP_DEVINFO_DATA info);
  BOOL DestroySet(HDEVINFO set);
  HANDLE Open(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
              DWORD disposition, DWORD flags, HANDLE tmpl);
  BOOL Close(HANDLE h);
  BOOL Control(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
               LPDWORD returned, LPOVERLAPPED overlapped);
  BOOL Read(HANDLE h, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED overlapped);
  BOOL Cancel(HANDLE h);
  BOOL Result(HANDLE h, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait);
  DWORD Wait(HANDLE h, DWORD ms);
  void Sleep(DWORD ms);
  HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
  void LibraryRequest(const std::string& name, bool systemFolderOnly);
  FARPROC GetProcAddress(HMODULE module, LPCSTR name);
  BOOL WinUsbInitialize(HANDLE file, WINUSB_INTERFACE_HANDLE* out);
  BOOL WinUsbFree(WINUSB_INTERFACE_HANDLE h);
  BOOL WinUsbQueryInterfaceSettings(WINUSB_INTERFACE_HANDLE h, UCHAR alternate,
                                    USB_INTERFACE_DESCRIPTOR* descriptor);
  BOOL WinUsbQueryPipe(WINUSB_INTERFACE_HANDLE h, UCHAR alternate, UCHAR index,
                       WINUSB_PIPE_INFORMATION* pipe);
  BOOL WinUsbSetPipePolicy(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, ULONG type, ULONG length,
                           PVOID value);
  BOOL WinUsbControlTransfer(WINUSB_INTERFACE_HANDLE h, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                             ULONG length, PULONG transferred, LPOVERLAPPED overlapped);
  BOOL WinUsbReadPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe, PUCHAR buffer, ULONG length,
                      PULONG got, LPOVERLAPPED overlapped);
  BOOL WinUsbAbortPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe);
  BOOL WinUsbResetPipe(WINUSB_INTERFACE_HANDLE h, UCHAR pipe);
  BOOL WinUsbGetOverlappedResult(WINUSB_INTERFACE_HANDLE h, LPOVERLAPPED overlapped, LPDWORD got,
                                 BOOL wait);

 private:
  struct Set {
    std::vector<std::string> paths;  // by member index
    bool fixed = false;              // the paths are all there are (not the bus's)
  };
  struct Device {
    int connection;
    std::string path;
    bool winusb = false;  // the WinUSB device itself, not the camera driver's pipe
  };
  struct WinUsbInterface {
    HANDLE file;
    int connection;
  };
  struct PendingIo {
    HANDLE device;
    OVERLAPPED* overlapped;
    std::uint8_t* buffer;
    std::vector<std::uint8_t> staged;  // what the bus delivered, copied in on completion
    std::uint32_t got = 0;
    bool never = false;
    bool waiterArrived = false;
    bool cancelled = false;
    bool done = false;
    WINUSB_INTERFACE_HANDLE winusb = nullptr;  // a WinUsb_ReadPipe's
    kly::sim::usb::UsbLinkModel::Ticks seen = 0;  // when the link model completes it
  };

  void Violation(const std::string& what);  // caller holds mutex_
  bool WinUsbGone();                        // the camera was unplugged; caller holds mutex_
  BOOL StartWinUsbRead(std::unique_lock<std::mutex>& lock, const WinUsbInterface& usb,
                       WINUSB_INTERFACE_HANDLE h, PUCHAR buffer, ULONG length,
                       LPOVERLAPPED overlapped);  // unlocks
  std::size_t WinUsbReadsOut();                   // caller holds mutex_
  bool IsCameraPath(const std::string& path);
  void Worker();

  kly::host::DeviceBus* bus_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<HANDLE, Set> sets_;
  std::map<HANDLE, Device> devices_;
  std::map<HANDLE, std::unique_ptr<PendingIo>> reads_;  // by event
  std::vector<std::string> knownPaths_;
  std::vector<std::string> calls_;
  std::vector<std::string> violations_;
  std::vector<std::uint32_t> sleeps_;
  std::uint64_t clockMs_ = 0;
  bool pendAll_ = true;
  bool stopping_ = false;
  std::function<void(std::uint32_t)> onSleep_;
  WinUsbSetup winusb_;
  std::map<WINUSB_INTERFACE_HANDLE, WinUsbInterface> interfaces_;
  std::vector<std::string> libraryRequests_;
  int initializes_ = 0;
  std::size_t mostReads_ = 0;
  std::uint32_t winusbReads_ = 0;
  kly::sim::usb::UsbLinkModel link_;
  std::function<void(std::uint32_t)> onWinUsbRead_;
  std::thread worker_;
};

}  // namespace wt

// Exported by the test program: the emulated WinUsb_* function of that name, for a
// stand-in winusb.dll in the system folder to hand on; null for any other name.
extern "C" __declspec(dllexport) void* WinUsbStandInFunction(const char* name);
