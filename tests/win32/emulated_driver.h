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
#include <setupapi.h>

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

namespace wt {

class EmulatedDriver {
 public:
  // `bus` may be null: the driver then presents no interface at all.
  explicit EmulatedDriver(kly::host::DeviceBus* bus);
  ~EmulatedDriver();
  EmulatedDriver(const EmulatedDriver&) = delete;
  EmulatedDriver& operator=(const EmulatedDriver&) = delete;

  // Routes the module's imports here. Returns the hooked functions it did not import.
  std::vector<std::string> Install(HMODULE module);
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

  // Bulk reads that the bus completes at once are still made to pend (the usual way of
  // a USB driver); off, they complete inside ReadFile.
  void SetPendAllReads(bool on);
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

 private:
  struct Set {
    std::vector<std::string> paths;  // by member index
  };
  struct Device {
    int connection;
    std::string path;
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
  };

  void Violation(const std::string& what);  // caller holds mutex_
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
  std::thread worker_;
};

}  // namespace wt
