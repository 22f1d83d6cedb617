// A platform for tests, put in front of the real backend: sleeps go onto a virtual
// clock, and fault plans fail the k-th allocation, file operation, control request or
// bulk read. It also counts what is held (blocks, heap, files) so that leaks show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/delegating_platform.h"

namespace kly::test {

// Fails the k-th call (1-based) of its kind after being armed, or each of several;
// 0 fails nothing.
struct FaultPlan {
  std::uint32_t failAt = 0;
  std::vector<std::uint32_t> alsoFailAt;
  std::uint32_t calls = 0;     // calls seen since the plan was armed
  std::uint32_t injected = 0;  // calls failed since the plan was armed
  void Arm(std::uint32_t k) { ArmEach({k}); }
  void ArmEach(std::vector<std::uint32_t> ks) {
    failAt = ks.empty() ? 0 : ks.front();
    alsoFailAt.assign(ks.begin() + (ks.empty() ? 0 : 1), ks.end());
    calls = 0;
    injected = 0;
  }
  bool NextFails() {
    ++calls;
    const bool fails = (failAt != 0 && calls == failAt) ||
                       std::find(alsoFailAt.begin(), alsoFailAt.end(), calls) != alsoFailAt.end();
    if (fails) ++injected;
    return fails;
  }
};

struct TraceMessage {
  std::uint32_t dwData;
  std::uint32_t cbData;
  std::string text;  // the bytes sent, terminating zero excluded
  bool endsWithZero;
};

class TestPlatform : public DelegatingPlatform {
 public:
  // Installs itself as the platform in use and gives the cache a temporary folder of
  // its own; the destructor restores the backend and removes the folder.
  TestPlatform();
  ~TestPlatform() override;

  std::vector<std::uint32_t> sleeps;  // every Sleep, in order, in milliseconds

  FaultPlan allocations;  // GlobalAllocZeroed and HeapAlloc
  FaultPlan fileOps;      // cache and output files: create, open, write, read, seek, identity
  FaultPlan controls;     // DeviceControl
  FaultPlan bulkReads;    // BeginBulkRead
  // DeviceControl carried out by the device, its answer then lost: the host sees a
  // failure of a request the camera acted on. Not one of Plans(): a sweep of it would
  // only repeat the control sweep's results.
  FaultPlan controlAnswers;
  void DisarmAll();
  // All four plans, named for a test's messages.
  struct NamedPlan {
    const char* name;
    FaultPlan* plan;
  };
  std::vector<NamedPlan> Plans();

  bool tempPathFails = false;
  std::string tempPath;  // with its trailing '/'

  bool viewerPresent = false;
  std::vector<TraceMessage> trace;

  // What is held now.
  int liveBlocks = 0;
  int liveHeap = 0;
  int openFiles = 0;
  int openDevices = 0;
  int openSets = 0;                // device information sets not destroyed
  std::uint32_t enumerations = 0;  // every EnumDeviceInterface so far
  int lockDepth = 0;
  int locksTaken = 0;                     // every AcquireApiLock so far
  std::vector<std::uint32_t> writeSizes;  // every WriteFile, in order

  OsHandle GetClassDevices(const InterfaceClass& cls) override;
  EnumResult EnumDeviceInterface(OsHandle set, const InterfaceClass& cls, std::uint32_t index,
                                 DeviceInterfaceData* data) override;
  void DestroyDeviceInfoList(OsHandle set) override;
  OsHandle OpenDevice(const char* path) override;
  void CloseDevice(OsHandle handle) override;
  bool DeviceControl(OsHandle handle, void* request, std::uint32_t size) override;
  ReadStart BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t* got, PendingRead* pending) override;
  void AcquireApiLock() override;
  void ReleaseApiLock() override;
  MemHandle GlobalAllocZeroed(std::size_t bytes) override;
  void GlobalFree(MemHandle block) override;
  void* HeapAlloc(std::size_t bytes) override;
  void HeapFree(void* memory) override;
  std::size_t TempPath(char* buffer, std::size_t capacity) override;
  OsHandle CreateCacheFile(const char* path) override;
  OsHandle OpenCacheFile(const char* path) override;
  OsHandle CreateOutputFile(const char* path) override;
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                 std::uint32_t* written) override;
  bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) override;
  bool SeekToStart(OsHandle file) override;
  void CloseFile(OsHandle file) override;
  bool IdentifyFile(OsHandle file, FileIdentity* identity) override;
  void Sleep(std::uint32_t milliseconds) override;
  TraceTarget FindTraceViewer(const char* title) override;
  void SendTraceData(TraceTarget viewer, std::uint32_t dwData, std::uint32_t cbData,
                     const void* lpData) override;
};

// Reads a whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

}  // namespace kly::test
