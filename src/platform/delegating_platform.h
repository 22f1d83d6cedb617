// A platform that passes every call on to another one. Tests and tools derive from it
// and override only what they change (the clock, faults, counters).
#pragma once

#include "platform/platform.h"

namespace kly {

// Holds no state but a reference to the inner platform, which must outlive this object. A derived
// class overrides a call, makes its change and reaches the real one through inner(). Calls the
// inner platform makes on itself do not come back through these overrides; only what goes through
// Os() does, while this object is the table set there.
class DelegatingPlatform : public Platform {
 public:
  explicit DelegatingPlatform(Platform& inner) : inner_(inner) {}
  // Const, yet it gives a mutable reference, so const members of a derived class can forward too.
  Platform& inner() const { return inner_; }

  // The set returned here belongs to the inner platform, so an override that makes up its own set
  // must also answer the enumeration, detail and destroy calls for it.
  OsHandle GetClassDevices(const InterfaceClass& cls) override { return inner_.GetClassDevices(cls); }
  EnumResult EnumDeviceInterface(OsHandle set, const InterfaceClass& cls, std::uint32_t index, DeviceInterfaceData* data) override { return inner_.EnumDeviceInterface(set, cls, index, data); }
  bool GetInterfaceDetail(OsHandle set, const DeviceInterfaceData& data, void* record, std::uint32_t size, std::uint32_t* required) override { return inner_.GetInterfaceDetail(set, data, record, size, required); }
  void DestroyDeviceInfoList(OsHandle set) override { inner_.DestroyDeviceInfoList(set); }
  OsHandle OpenDevice(const char* path) override { return inner_.OpenDevice(path); }
  void CloseDevice(OsHandle handle) override { inner_.CloseDevice(handle); }
  // The request is both input and output, so an override can inspect it before forwarding and see
  // the data stage afterwards.
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) override { return inner_.DeviceControl(handle, request, size); }
  // The inner platform writes its own state into `pending`. An override that completes or fails a
  // read itself must expect EndBulkRead for it all the same.
  ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got, PendingRead* pending) override { return inner_.BeginBulkRead(handle, buffer, length, got, pending); }
  WaitResult WaitBulkRead(PendingRead* pending, std::uint32_t timeoutMs, std::uint32_t* got) override { return inner_.WaitBulkRead(pending, timeoutMs, got); }
  void CancelBulkRead(OsHandle handle, PendingRead* pending) override { inner_.CancelBulkRead(handle, pending); }
  void EndBulkRead(PendingRead* pending) override { inner_.EndBulkRead(pending); }
  // The base class gives this call an empty body, so without this line the plan would be dropped
  // silently and the inner platform would never hear of it.
  void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes, std::uint32_t tail) override { inner_.PlanBulkReads(handle, units, unitBytes, tail); }
  void CreateApiLock(const char* name) override { inner_.CreateApiLock(name); }
  void AcquireApiLock() override { inner_.AcquireApiLock(); }
  void ReleaseApiLock() override { inner_.ReleaseApiLock(); }
  void CloseApiLock() override { inner_.CloseApiLock(); }
  // Handles from here are only meaningful to the platform that made them, so lock, unlock, size
  // and free must reach the same one.
  MemHandle GlobalAllocZeroed(std::size_t bytes) override { return inner_.GlobalAllocZeroed(bytes); }
  void* GlobalLock(MemHandle block) override { return inner_.GlobalLock(block); }
  void GlobalUnlock(MemHandle block) override { inner_.GlobalUnlock(block); }
  void GlobalFree(MemHandle block) override { inner_.GlobalFree(block); }
  std::size_t GlobalSize(MemHandle block) override { return inner_.GlobalSize(block); }
  // Returning null from an override makes HeapArray::Allocate report false, which is how a memory
  // shortage can be played out.
  void* HeapAlloc(std::size_t bytes) override { return inner_.HeapAlloc(bytes); }
  void HeapFree(void* memory) override { inner_.HeapFree(memory); }
  std::size_t TempPath(char* buffer, std::size_t capacity) override { return inner_.TempPath(buffer, capacity); }
  bool CreateCacheDirectory(const char* path) override { return inner_.CreateCacheDirectory(path); }
  bool RemoveDirectory(const char* path) override { return inner_.RemoveDirectory(path); }
  FindHandle FindFirstFile(const char* pattern, char* name, std::size_t capacity) override { return inner_.FindFirstFile(pattern, name, capacity); }
  bool FindNextFile(FindHandle search, char* name, std::size_t capacity) override { return inner_.FindNextFile(search, name, capacity); }
  void FindClose(FindHandle search) override { inner_.FindClose(search); }
  OsHandle CreateCacheFile(const char* path) override { return inner_.CreateCacheFile(path); }
  OsHandle OpenCacheFile(const char* path) override { return inner_.OpenCacheFile(path); }
  OsHandle CreateOutputFile(const char* path) override { return inner_.CreateOutputFile(path); }
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes, std::uint32_t* written) override { return inner_.WriteFile(file, data, bytes, written); }
  bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) override { return inner_.ReadFile(file, data, bytes, got); }
  bool SeekToStart(OsHandle file) override { return inner_.SeekToStart(file); }
  void CloseFile(OsHandle file) override { inner_.CloseFile(file); }
  bool IdentifyFile(OsHandle file, FileIdentity* identity) override { return inner_.IdentifyFile(file, identity); }
  bool DeleteFile(const char* path) override { return inner_.DeleteFile(path); }
  // An override for a virtual clock also catches bulk read time-outs on the host, because the
  // backend sleeps through Os() there.
  void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  TraceTarget FindTraceViewer(const char* title) override { return inner_.FindTraceViewer(title); }
  void SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData, const void* lpData) override { inner_.SendTraceData(viewer, dwData, cbData, lpData); }

 private:
  Platform& inner_;
};

}  // namespace kly
