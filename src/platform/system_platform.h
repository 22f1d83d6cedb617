// The backend of this build: the Platform table filled by the system. Each build
// compiles exactly one backend, whose files define these members one concept per file:
// posix/ (the attached device bus, flock, heap blocks, private folders, a datagram
// trace socket, nanosleep) or win32/ (SetupDi, CreateFileA, DeviceIoControl, overlapped
// ReadFile, the named mutex, Global*, GetTempPathA, FindWindowA, Sleep).
#pragma once

#include "platform/platform.h"

namespace kly {

// The class declares no data of its own, so whatever a member must remember between calls has to
// travel in the handles and out-parameters or live in the backend's files. Every member is marked
// override, so a signature changed in Platform alone stops the build here.
class SystemPlatform final : public Platform {
 public:
  OsHandle GetClassDevices(const InterfaceClass& cls) override;
  EnumResult EnumDeviceInterface(OsHandle set, const InterfaceClass& cls, std::uint32_t index,
                                 DeviceInterfaceData* data) override;
  // SetupDi's own convention suits a record whose length depends on the device path: ask for the
  // length first, then call again with a buffer that large.
  bool GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record,
                          std::uint32_t size, std::uint32_t* required) override;
  void DestroyDeviceInfoList(OsHandle set) override;

  OsHandle OpenDevice(const char* path) override;
  void CloseDevice(OsHandle handle) override;
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) override;
  // On win32 the read is overlapped, so buffer and pending must stay in place until it has
  // finished. A cancel only asks for the end and does not itself release them.
  ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t* got, PendingRead* pending) override;
  WaitResult WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs,
                          std::uint32_t* got) override;
  void CancelBulkRead(OsHandle handle, PendingRead* pending) override;
  void EndBulkRead(PendingRead* pending) override;
  void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                     std::uint32_t tail) override;

  // A named mutex and a flock both reach across processes, so programs that are to share the lock
  // must agree on the name.
  void CreateApiLock(const char* name) override;
  void AcquireApiLock() override;
  void ReleaseApiLock() override;
  void CloseApiLock() override;

  // A Windows global block is reached through GlobalLock, not through its handle, and each lock is
  // paired with an unlock before the block is freed.
  MemHandle GlobalAllocZeroed(std::size_t bytes) override;
  void* GlobalLock(MemHandle block) override;
  void GlobalUnlock(MemHandle block) override;
  void GlobalFree(MemHandle block) override;
  // Windows may round a global block up, so this can exceed the size asked for.
  std::size_t GlobalSize(MemHandle block) override;
  void* HeapAlloc(std::size_t bytes) override;
  void HeapFree(void* memory) override;

  std::size_t TempPath(char* buffer, std::size_t capacity) override;
  bool CreateCacheDirectory(const char* path) override;
  // windows.h defines this name, DeleteFile, FindFirstFile and FindNextFile as macros, so a source
  // that includes it must see one spelling here and in platform.h.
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
  bool IdentifyFile(OsHandle file, FileIdentity* identity) override;
  bool DeleteFile(const char* path) override;

  void Sleep(std::uint32_t milliseconds) override;

  TraceTarget FindTraceViewer(const char* title) override;
  // The last three parameters are named like the fields of COPYDATASTRUCT, where cbData is the
  // number of bytes at lpData.
  void SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData,
                     const void* lpData) override;
};

}  // namespace kly
