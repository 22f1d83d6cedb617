// What the camera fuzzers share: one emulated camera for the whole run, a platform whose
// clock does not sleep, that finds no trace viewer and keeps the library's files (the
// thumbnail cache, AVI exports) in memory, and the laying of an input's directory
// records and memory into the camera. What one input lays is cleared before the next,
// so every input starts from the same camera and pays only for the bytes it brings.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emulator/camera_emulator.h"
#include "fuzz_check.h"
#include "kly4qzt/host.h"
#include "memory_files.h"
#include "platform/delegating_platform.h"

namespace kly::fuzz {

class FuzzPlatform final : public DelegatingPlatform {
 public:
  FuzzPlatform()
      : DelegatingPlatform(DefaultPlatform()),
        scratch_(MakeScratchFolder()),
        files_(scratch_.substr(0, scratch_.size() - 1)) {}
  ~FuzzPlatform() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  void Sleep(std::uint32_t) override {}
  // The library's lock is one per user: fuzzers and tests running beside this one would
  // wait on each other. A run has one thread, so a lock of its own need only be taken
  // and given back in turn.
  void CreateApiLock(const char*) override {}
  void AcquireApiLock() override {
    KLY_FUZZ_CHECK(!locked_);
    locked_ = true;
  }
  void ReleaseApiLock() override {
    KLY_FUZZ_CHECK(locked_);
    locked_ = false;
  }
  void CloseApiLock() override {}
  // The lookup costs a system call per trace line; the lines are no parser's concern.
  TraceTarget FindTraceViewer(const char*) override { return 0; }
  std::size_t TempPath(char* buffer, std::size_t capacity) override {
    if (scratch_.size() + 1 > capacity) return 0;
    std::memcpy(buffer, scratch_.c_str(), scratch_.size() + 1);
    return scratch_.size();
  }
  // A folder of this run's own, with its separator. What the library keeps there
  // through the platform lives in `files()`; what a target's own code writes there (the
  // tool's files) is on disk.
  const std::string& scratch() const { return scratch_; }
  MemoryFiles& files() { return files_; }

  // Every file call of the library: a system call each would cost more than most of
  // what an input asks for.
  bool CreateCacheDirectory(const char* path) override { return files_.CreateCacheDirectory(path); }
  bool RemoveDirectory(const char* path) override { return files_.RemoveDirectory(path); }
  FindHandle FindFirstFile(const char* pattern, char* name, std::size_t capacity) override {
    return files_.FindFirstFile(pattern, name, capacity);
  }
  bool FindNextFile(FindHandle search, char* name, std::size_t capacity) override {
    return files_.FindNextFile(search, name, capacity);
  }
  void FindClose(FindHandle search) override { files_.FindClose(search); }
  OsHandle CreateCacheFile(const char* path) override { return files_.CreateCacheFile(path); }
  OsHandle OpenCacheFile(const char* path) override { return files_.OpenCacheFile(path); }
  OsHandle CreateOutputFile(const char* path) override { return files_.CreateOutputFile(path); }
  bool WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                 std::uint32_t* written) override {
    return files_.WriteFile(file, data, bytes, written);
  }
  bool ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) override {
    return files_.ReadFile(file, data, bytes, got);
  }
  bool SeekToStart(OsHandle file) override { return files_.SeekToStart(file); }
  void CloseFile(OsHandle file) override { files_.CloseFile(file); }
  bool IdentifyFile(OsHandle file, FileIdentity* identity) override {
    return files_.IdentifyFile(file, identity);
  }
  bool DeleteFile(const char* path) override { return files_.DeleteFile(path); }

  // Blocks of a megabyte and more come straight from the system's zero pages, ending at
  // a guard page: the sanitizer's allocator would clear and poison the whole 14 MiB
  // WorkBuffer on every input, while these pages cost only when touched, and a write
  // past the end still faults.
  MemHandle GlobalAllocZeroed(std::size_t bytes) override {
    if (bytes < kMappedBlock) return DelegatingPlatform::GlobalAllocZeroed(bytes);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = (bytes + page - 1) / page * page + 2 * page;
    void* at = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    auto* mapping = static_cast<std::uint8_t*>(at);
    mprotect(mapping, page, PROT_NONE);
    mprotect(mapping + span - page, page, PROT_NONE);
    std::uint8_t* data = mapping + span - page - bytes;
    mapped_[data] = {mapping, span, bytes};
    return data;
  }
  void* GlobalLock(MemHandle block) override {
    return mapped_.count(block) != 0 ? block : DelegatingPlatform::GlobalLock(block);
  }
  void GlobalUnlock(MemHandle block) override {
    if (mapped_.count(block) == 0) DelegatingPlatform::GlobalUnlock(block);
  }
  std::size_t GlobalSize(MemHandle block) override {
    const auto it = mapped_.find(block);
    return it != mapped_.end() ? it->second.size : DelegatingPlatform::GlobalSize(block);
  }
  void GlobalFree(MemHandle block) override {
    const auto it = mapped_.find(block);
    if (it == mapped_.end()) return DelegatingPlatform::GlobalFree(block);
    munmap(it->second.mapping, it->second.span);
    mapped_.erase(it);
  }

 private:
  // In memory where the system has a folder for it (/dev/shm): the files the targets'
  // own code writes per input then cost no disk writes.
  static std::string MakeScratchFolder() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    std::string pattern = base / "kly-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern + "/";
  }

  static constexpr std::size_t kMappedBlock = 1 << 20;
  struct Mapped {
    std::uint8_t* mapping;
    std::size_t span;
    std::size_t size;
  };
  std::string scratch_;
  MemoryFiles files_;
  bool locked_ = false;
  std::map<MemHandle, Mapped> mapped_;
};

class FuzzCamera {
 public:
  FuzzCamera() {
    SetPlatform(&platform_);
    camera_.recordTranscript = false;
    // Laid records are cleared to zero, so no end record is left at power-on's place.
    laid_.emplace_back(camera_.memory().RecordOffset(1), sim::kRecordBytes);
    Clear();
    host::AttachDeviceBus(&camera_);
  }

  sim::CameraEmulator& camera() { return camera_; }
  FuzzPlatform& platform() { return platform_; }

  // Zeroes what the previous input laid and switches the camera on again, so that no
  // register or stream of one input reaches the next; the counts go back to the
  // directory's.
  void Clear() {
    for (const auto& [at, n] : laid_) std::memset(camera_.memory().Span(at, n), 0, n);
    laid_.clear();
    sim::CameraMemory memory = std::move(camera_.memory());
    camera_.PowerOn(std::move(memory), sim::RegisterFile{});
    camera_.reportedFileCount.reset();
    camera_.reportedRecordCount.reset();
  }

  // The directory of memory configuration 4 (else 3), then records 1, 2, ... from
  // `bytes`, the last one cut where the bytes end; the number of records laid.
  std::uint32_t LayRecords(bool configuration4, const std::uint8_t* bytes, std::size_t size) {
    camera_.memory().memoryConfiguration = configuration4 ? 4 : 3;
    camera_.Register(0x2705) = camera_.memory().memoryConfiguration;
    std::uint32_t k = 0;
    while (size > 0 && k < sim::kMaxDirectoryRecords) {
      const std::size_t n = size < sim::kRecordBytes ? size : sim::kRecordBytes;
      ++k;
      Lay(camera_.memory().RecordOffset(k), bytes, n);
      bytes += n;
      size -= n;
    }
    return k;
  }

  // The same from compact records of kCompactRecordBytes each: bytes 0-13 are offsets
  // 0-13 of the record (type, blocks, quantisation, size, data length), byte 14 the
  // resolution code, byte 15 the low byte of the frame count; the rest stays zero. So a
  // full directory of 1,024 records fits in 16 KiB of input.
  static constexpr std::size_t kCompactRecordBytes = 16;
  std::uint32_t LayCompactRecords(bool configuration4, const std::uint8_t* bytes,
                                  std::size_t size) {
    camera_.memory().memoryConfiguration = configuration4 ? 4 : 3;
    camera_.Register(0x2705) = camera_.memory().memoryConfiguration;
    std::uint32_t k = 0;
    for (; size >= kCompactRecordBytes && k < sim::kMaxDirectoryRecords;
         bytes += kCompactRecordBytes, size -= kCompactRecordBytes) {
      const std::size_t at = camera_.memory().RecordOffset(++k);
      Lay(at, bytes, 14);
      Lay(at + 40, bytes + 14, 1);
      Lay(at + 48, bytes + 15, 1);
    }
    return k;
  }

  void Lay(std::size_t at, const std::uint8_t* bytes, std::size_t n) {
    if (at >= kCameraMemoryBytes) return;
    if (n > kCameraMemoryBytes - at) n = kCameraMemoryBytes - at;
    std::memcpy(camera_.memory().Span(at, n), bytes, n);
    laid_.emplace_back(at, n);
  }

 private:
  FuzzPlatform platform_;
  sim::CameraEmulator camera_;
  std::vector<std::pair<std::size_t, std::size_t>> laid_;
};

}  // namespace kly::fuzz
