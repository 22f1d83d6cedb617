// The one seam between the library and the operating system.
//
// Everything the library needs from the system goes through one table, `Platform`, that
// each backend fills: win32/ calls the real SetupDi, CreateFile, DeviceIoControl,
// overlapped ReadFile, CreateMutexA, Global*, GetTempPathA and FindWindowA/SendMessageA;
// posix/ uses an attached device bus (the camera emulator), a per-user flock, heap
// blocks, a private cache folder, nanosleep and a per-user datagram socket. Tests put
// their own table in front of the backend (virtual clock, fault plans).
//
// The table mirrors the Win32 calls closely enough that the order of every step and its
// results stay above the seam; below it is only what each system does differently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

// Opaque system handles. On Win32 they carry HANDLE, HDEVINFO, HGLOBAL and HWND values.
using OsHandle = std::uintptr_t;
inline constexpr OsHandle kInvalidHandle = ~OsHandle{0};  // INVALID_HANDLE_VALUE
using MemHandle = void*;                                   // moveable block; null = none
using FindHandle = std::uintptr_t;                         // directory search; 0 = none
using TraceTarget = std::uintptr_t;                        // viewer window; 0 = none

struct InterfaceClass {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

inline bool SameClass(const InterfaceClass& a, const InterfaceClass& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// What SetupDiEnumDeviceInterfaces fills in; only the backend looks inside.
struct DeviceInterfaceData {
  alignas(8) unsigned char bytes[32];
};

// An overlapped read in flight (OVERLAPPED and its event on Win32); backend-owned.
struct PendingRead {
  alignas(8) unsigned char bytes[64];
};

// What tells one file from another that took its name: the volume and file number
// (device and inode on the host), with the length and the time of the last write.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;  // nanoseconds on the host, 100 ns units on Windows
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index && a.size == b.size &&
         a.writeTime == b.writeTime;
}

enum class EnumResult { kFound, kNoMoreItems, kOtherError };
enum class ReadStart { kCompleted, kPending, kFailed };
enum class WaitResult { kSignalled, kTimedOut, kFailed };

// The detail record of SetupDiGetDeviceInterfaceDetailA: a 32-bit size field, then the
// zero-terminated device path.
inline constexpr std::uint32_t kDetailRecordFixedSize = 5;
inline constexpr std::size_t kDetailRecordPathOffset = 4;

// Separator of file paths built by the library (the cache files).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Device discovery (SetupDi*) ---
  // kInvalidHandle when no set could be made.
  virtual OsHandle GetClassDevices(const InterfaceClass& cls) = 0;
  virtual EnumResult EnumDeviceInterface(OsHandle set, const InterfaceClass& cls,
                                         std::uint32_t index, DeviceInterfaceData* data) = 0;
  // With record null and size 0: stores the size the record needs in *required and
  // returns false, as the size query does on Win32. With a record: fills it.
  virtual bool GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                                  std::uint32_t size, std::uint32_t* required) = 0;
  virtual void DestroyDeviceInfoList(OsHandle set) = 0;

  // --- Device I/O ---
  // Read and write access, shared reading and writing, existing only, overlapped.
  virtual OsHandle OpenDevice(const char* path) = 0;
  virtual void CloseDevice(OsHandle handle) = 0;
  // IOCTL_CAMERA_REQUEST with the 20-byte request as input and output buffer.
  virtual bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) = 0;
  // Creates the read's event and issues the read. kCompleted stores the count in *got.
  virtual ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                                  std::uint32_t* got, PendingRead* pending) = 0;
  // Waits for a pending read; on kSignalled *got holds the bytes transferred.
  virtual WaitResult WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                                  std::uint32_t* got) = 0;
  // CancelIo, then waits until the cancelled read has let go of the buffer.
  virtual void CancelBulkRead(OsHandle handle, PendingRead* pending) = 0;
  // Closes the read's event; called once for every BeginBulkRead.
  virtual void EndBulkRead(PendingRead* pending) = 0;
  // What the next bulk reads on the handle will be: `units` reads of `unitBytes`, then
  // one of `tail` bytes when it is not 0. A backend may keep several of them in flight;
  // each read still completes, counts and fails on its own. The driver of the Windows
  // camera takes one read at a time, so by default this is nothing.
  virtual void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                             std::uint32_t tail) {
    (void)handle, (void)units, (void)unitBytes, (void)tail;
  }

  // --- The camera on USB, where the system reaches it without the camera's driver ---
  // Discovery takes the class kUsbCameraClass (device/device_link.h) for these cameras:
  // WinUSB on Windows; none on the host, where the attached bus is the camera's driver.

  // --- The system-wide lock ---
  virtual void CreateApiLock(const char* name) = 0;
  virtual void AcquireApiLock() = 0;  // no time limit; an abandoned lock is taken over
  virtual void ReleaseApiLock() = 0;
  virtual void CloseApiLock() = 0;

  // --- Moveable memory (Global*) and plain heap ---
  virtual MemHandle GlobalAllocZeroed(std::size_t bytes) = 0;  // moveable, zero-filled
  virtual void* GlobalLock(MemHandle block) = 0;
  virtual void GlobalUnlock(MemHandle block) = 0;
  virtual void GlobalFree(MemHandle block) = 0;
  virtual std::size_t GlobalSize(MemHandle block) = 0;  // 0 for an invalid block
  virtual void* HeapAlloc(std::size_t bytes) = 0;        // not zero-filled; null on failure
  virtual void HeapFree(void* memory) = 0;

  // --- Files and folders ---
  // The user's temporary path, ending in the separator; its length, or 0 on failure.
  virtual std::size_t TempPath(char* buffer, std::size_t capacity) = 0;
  // Creates the cache folder. True when the folder exists afterwards and may be used:
  // on the host it must be a real folder of this user, private to them.
  virtual bool CreateCacheDirectory(const char* path) = 0;
  virtual bool RemoveDirectory(const char* path) = 0;
  // Directory search with a "folder<sep>*.*" pattern; entry names include "." and "..".
  virtual FindHandle FindFirstFile(const char* pattern, char* name, std::size_t capacity) = 0;
  virtual bool FindNextFile(FindHandle search, char* name, std::size_t capacity) = 0;
  virtual void FindClose(FindHandle search) = 0;
  // A cache file: created or truncated, written by this user only; no link is followed.
  virtual OsHandle CreateCacheFile(const char* path) = 0;
  virtual OsHandle OpenCacheFile(const char* path) = 0;  // for reading
  // An output file the caller named: created or replaced, write only, shared for
  // reading and writing, ordinary attributes.
  virtual OsHandle CreateOutputFile(const char* path) = 0;
  virtual bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                         std::uint32_t* written) = 0;
  virtual bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) = 0;
  virtual bool SeekToStart(OsHandle file) = 0;
  virtual void CloseFile(OsHandle file) = 0;
  // The identity of an open file, from its handle.
  virtual bool IdentifyFile(OsHandle file, FileIdentity* identity) = 0;
  virtual bool DeleteFile(const char* path) = 0;

  // --- Time ---
  virtual void Sleep(std::uint32_t milliseconds) = 0;

  // --- Trace sink ---
  virtual TraceTarget FindTraceViewer(const char* title) = 0;
  // WM_COPYDATA with wParam 0: dwData, cbData and lpData as given.
  virtual void SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData,
                             const void* lpData) = 0;
};

// The backend of this build.
Platform& DefaultPlatform();

// The table in use; tests replace it and restore it with null.
Platform& Os();
void SetPlatform(Platform* platform);

}  // namespace kly
