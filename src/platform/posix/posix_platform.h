// The host backend: the camera is whatever device bus is attached (the emulator), the
// lock is a per-user flock plus an in-process mutex, moveable blocks live on the heap,
// the cache folder and the trace socket are private to the user.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kly::posix {

class PosixPlatform final : public Platform {
 public:
  OsHandle GetClassDevices(const InterfaceClass& cls) override;
  EnumResult EnumDeviceInterface(OsHandle set, const InterfaceClass& cls, std::uint32_t index,
                                 DeviceInterfaceData* data) override;
  bool GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                          std::uint32_t size, std::uint32_t* required) override;
  void DestroyDeviceInfoList(OsHandle set) override;

  OsHandle OpenDevice(const char* path) override;
  void CloseDevice(OsHandle handle) override;
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) override;
  ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t* got, PendingRead* pending) override;
  WaitResult WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                          std::uint32_t* got) override;
  void CancelBulkRead(OsHandle handle, PendingRead* pending) override;
  void EndBulkRead(PendingRead* pending) override;

  void CreateApiLock(const char* name) override;
  void AcquireApiLock() override;
  void ReleaseApiLock() override;
  void CloseApiLock() override;

  MemHandle GlobalAllocZeroed(std::size_t bytes) override;
  void* GlobalLock(MemHandle block) override;
  void GlobalUnlock(MemHandle block) override;
  void GlobalFree(MemHandle block) override;
  std::size_t GlobalSize(MemHandle block) override;
  void* HeapAlloc(std::size_t bytes) override;
  void HeapFree(void* memory) override;

  std::size_t TempPath(char* buffer, std::size_t capacity) override;
  bool CreateCacheDirectory(const char* path) override;
  bool RemoveDirectory(const char* path) override;
  FindHandle FindFirstFile(const char* pattern, char* name, std::size_t capacity) override;
  bool FindNextFile(FindHandle search, char* name, std::size_t capacity) override;
  void FindClose(FindHandle search) override;
  OsHandle CreateCacheFile(const char* path) override;
  OsHandle OpenCacheFile(const char* path) override;
  OsHandle CreateOutputFile(const char* path) override;
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                 std::uint32_t* written) override;
  bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) override;
  bool SeekToStart(OsHandle file) override;
  void CloseFile(OsHandle file) override;
  bool FileSizeByPath(const char* path, std::uint64_t* size) override;
  bool DeleteFile(const char* path) override;

  void Sleep(std::uint32_t milliseconds) override;

  TraceTarget FindTraceViewer(const char* title) override;
  void SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData,
                     const void* lpData) override;
};

// A folder that only this user can use: created 0700 if missing; an existing one must
// be a real directory (not a link), owned by this user and closed to others.
bool EnsurePrivateDirectory(const std::string& path);

// "<temporary path>kly4qzt-<uid>": where the lock file and the trace socket live.
std::string RuntimeDirectory();

}  // namespace kly::posix
