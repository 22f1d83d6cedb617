// What the camera fuzzers share: one emulated camera for the whole run, a platform whose
// clock does not sleep, that finds no trace viewer and keeps the thumbnail cache in a
// scratch folder, and the laying of an input's directory records and memory into the
// camera. What one input lays is cleared before the next, so every input starts from
// the same camera and pays only for the bytes it brings.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "emulator/camera_emulator.h"
#include "kly4qzt/host.h"
#include "platform/delegating_platform.h"

namespace kly::fuzz {

class FuzzPlatform final : public DelegatingPlatform {
 public:
  FuzzPlatform() : DelegatingPlatform(DefaultPlatform()) {
    std::string pattern = std::filesystem::temp_directory_path() / "kly-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch_ = pattern + "/";
  }
  ~FuzzPlatform() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  void Sleep(std::uint32_t) override {}
  // The lookup costs a system call per trace line; the lines are no parser's concern.
  TraceTarget FindTraceViewer(const char*) override { return 0; }
  std::size_t TempPath(char* buffer, std::size_t capacity) override {
    if (scratch_.size() + 1 > capacity) return 0;
    std::memcpy(buffer, scratch_.c_str(), scratch_.size() + 1);
    return scratch_.size();
  }
  // A folder of this run's own, with its separator.
  const std::string& scratch() const { return scratch_; }

 private:
  std::string scratch_;
};

class FuzzCamera {
 public:
  FuzzCamera() {
    SetPlatform(&platform_);
    camera_.recordTranscript = false;
    // Laid records are cleared to zero, so no end record is left at power-on's place.
    Forget(camera_.memory().RecordOffset(1), sim::kRecordBytes);
    Clear();
    host::AttachDeviceBus(&camera_);
  }

  sim::CameraEmulator& camera() { return camera_; }
  FuzzPlatform& platform() { return platform_; }

  // Zeroes what the previous input laid; the counts go back to the directory's.
  void Clear() {
    for (const auto& [at, n] : laid_) std::memset(camera_.memory().bytes().data() + at, 0, n);
    laid_.clear();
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

  void Lay(std::size_t at, const std::uint8_t* bytes, std::size_t n) {
    if (at >= kCameraMemoryBytes) return;
    if (n > kCameraMemoryBytes - at) n = kCameraMemoryBytes - at;
    std::memcpy(camera_.memory().bytes().data() + at, bytes, n);
    laid_.emplace_back(at, n);
  }

 private:
  void Forget(std::size_t at, std::size_t n) { laid_.emplace_back(at, n); }

  FuzzPlatform platform_;
  sim::CameraEmulator camera_;
  std::vector<std::pair<std::size_t, std::size_t>> laid_;
};

}  // namespace kly::fuzz
