/*
 * Wraps the default platform so that tests can make chosen operations fail and see whether
 * resources are given back. Most calls first ask a failure plan or adjust a counter, then go on to
 * the inner platform; live counts rise only when an acquisition succeeds and fall on release, so a
 * balanced run returns them to where they began. Sleeping, the temporary path and trace output are
 * answered here without reaching the inner platform. The object passes itself to SetPlatform while
 * it lives.
 */
#include "support/test_platform.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kly::test {

TestPlatform::TestPlatform() : DelegatingPlatform(DefaultPlatform()) {
  // mkdtemp rewrites the X characters in place, so the pattern must be a writable array. If it
  // fails, tempPath is not set.
  char pattern[] = "/tmp/kly4qzt-test-XXXXXX";
  if (mkdtemp(pattern) != nullptr) tempPath = std::string(pattern) + "/";
  SetPlatform(this);
}

TestPlatform::~TestPlatform() {
  // Done first, so that the platform is no longer this object when its directory and members go.
  SetPlatform(nullptr);
  if (!tempPath.empty()) {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(tempPath, ignored);
  }
}

std::vector<TestPlatform::NamedPlan> TestPlatform::Plans() {
  // The pointers are to members, so the list must not outlive this object. The controlAnswers plan
  // is not listed, though DisarmAll resets it.
  return {{"allocations", &allocations},
          {"file operations", &fileOps},
          {"control requests", &controls},
          {"bulk reads", &bulkReads}};
}

void TestPlatform::DisarmAll() {
  allocations.Arm(0);
  fileOps.Arm(0);
  controls.Arm(0);
  bulkReads.Arm(0);
  controlAnswers.Arm(0);
}

OsHandle TestPlatform::GetClassDevices(const InterfaceClass& cls) {
  const OsHandle set = inner().GetClassDevices(cls);
  if (set != kInvalidHandle) ++openSets;
  return set;
}
EnumResult TestPlatform::EnumDeviceInterface(OsHandle set, const InterfaceClass& cls,
                                             std::uint32_t index, DeviceInterfaceData* data) {
  ++enumerations;
  return inner().EnumDeviceInterface(set, cls, index, data);
}
void TestPlatform::DestroyDeviceInfoList(OsHandle set) {
  --openSets;
  inner().DestroyDeviceInfoList(set);
}
OsHandle TestPlatform::OpenDevice(const char* path) {
  const OsHandle h = inner().OpenDevice(path);
  if (h != kInvalidHandle) ++openDevices;
  return h;
}
void TestPlatform::CloseDevice(OsHandle handle) {
  --openDevices;
  inner().CloseDevice(handle);
}
bool TestPlatform::DeviceControl(OsHandle handle, void* request, std::uint32_t size) {
  // A failure from controls stops the request before it reaches the device; one from
  // controlAnswers comes after it succeeded, so the device has acted but the caller is told
  // otherwise. The second plan is asked only when the request went through.
  const bool ok = !controls.NextFails() && inner().DeviceControl(handle, request, size);
  return ok && !controlAnswers.NextFails();
}
ReadStart TestPlatform::BeginBulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length,
                                      std::uint32_t* got, PendingRead* pending) {
  if (bulkReads.NextFails()) {
    // Clears the pending state, so the caller finds no leftovers from an earlier read in it.
    std::memset(pending->bytes, 0, sizeof pending->bytes);
    return ReadStart::kFailed;
  }
  return inner().BeginBulkRead(handle, buffer, length, got, pending);
}
void TestPlatform::AcquireApiLock() {
  // The counters change only while the lock is held: after taking it here, and before giving it up
  // in ReleaseApiLock.
  inner().AcquireApiLock();
  ++lockDepth;
  ++locksTaken;
}
void TestPlatform::ReleaseApiLock() {
  --lockDepth;
  inner().ReleaseApiLock();
}
MemHandle TestPlatform::GlobalAllocZeroed(std::size_t bytes) {
  // Global and heap allocations draw on the same plan but keep separate live counts.
  if (allocations.NextFails()) return nullptr;
  MemHandle h = inner().GlobalAllocZeroed(bytes);
  if (h != nullptr) ++liveBlocks;
  return h;
}
void TestPlatform::GlobalFree(MemHandle block) {
  if (block != nullptr) --liveBlocks;
  inner().GlobalFree(block);
}
void* TestPlatform::HeapAlloc(std::size_t bytes) {
  if (allocations.NextFails()) return nullptr;
  void* p = inner().HeapAlloc(bytes);
  if (p != nullptr) ++liveHeap;
  return p;
}
void TestPlatform::HeapFree(void* memory) {
  if (memory != nullptr) --liveHeap;
  inner().HeapFree(memory);
}

std::size_t TestPlatform::TempPath(char* buffer, std::size_t capacity) {
  // The terminating zero needs room too: a 25-character path needs a capacity of 26, and 25 is
  // returned.
  if (tempPathFails || tempPath.empty() || tempPath.size() + 1 > capacity) return 0;
  std::memcpy(buffer, tempPath.c_str(), tempPath.size() + 1);
  return tempPath.size();
}
OsHandle TestPlatform::CreateCacheFile(const char* path) {
  // One plan covers creating, opening, writing, reading, seeking and identifying; closing cannot
  // be made to fail.
  if (fileOps.NextFails()) return kInvalidHandle;
  const OsHandle h = inner().CreateCacheFile(path);
  if (h != kInvalidHandle) ++openFiles;
  return h;
}
OsHandle TestPlatform::OpenCacheFile(const char* path) {
  if (fileOps.NextFails()) return kInvalidHandle;
  const OsHandle h = inner().OpenCacheFile(path);
  if (h != kInvalidHandle) ++openFiles;
  return h;
}
OsHandle TestPlatform::CreateOutputFile(const char* path) {
  if (fileOps.NextFails()) return kInvalidHandle;
  const OsHandle h = inner().CreateOutputFile(path);
  if (h != kInvalidHandle) ++openFiles;
  return h;
}
bool TestPlatform::WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                             std::uint32_t* written) {
  // Noted before the plan is asked, so writes that are made to fail are listed as well.
  writeSizes.push_back(bytes);
  if (fileOps.NextFails()) {
    *written = 0;
    return false;
  }
  return inner().WriteFile(file, data, bytes, written);
}
bool TestPlatform::ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) {
  if (fileOps.NextFails()) {
    *got = 0;
    return false;
  }
  return inner().ReadFile(file, data, bytes, got);
}
bool TestPlatform::SeekToStart(OsHandle file) {
  if (fileOps.NextFails()) return false;
  return inner().SeekToStart(file);
}
void TestPlatform::CloseFile(OsHandle file) {
  if (file != kInvalidHandle) --openFiles;
  inner().CloseFile(file);
}
bool TestPlatform::IdentifyFile(OsHandle file, FileIdentity* identity) {
  if (fileOps.NextFails()) return false;
  return inner().IdentifyFile(file, identity);
}
// Only records the request, so tests of waits and retries take no real time.
void TestPlatform::Sleep(std::uint32_t milliseconds) { sleeps.push_back(milliseconds); }

TraceTarget TestPlatform::FindTraceViewer(const char*) { return viewerPresent ? 1 : 0; }
void TestPlatform::SendTraceData(TraceTarget, std::uint32_t dwData, std::uint32_t cbData,
                                 const void* lpData) {
  const auto* bytes = static_cast<const char*>(lpData);
  // A final zero byte is cut from the text and kept as a flag: four bytes "abc" plus zero are
  // stored as "abc" and true, three bytes "abc" as "abc" and false.
  const bool zero = cbData > 0 && bytes[cbData - 1] == '\0';
  trace.push_back({dwData, cbData, std::string(bytes, zero ? cbData - 1 : cbData), zero});
}

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kly::test
