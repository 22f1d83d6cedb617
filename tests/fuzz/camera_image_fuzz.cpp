// Camera image files as users exchange them for klycam --camera: any file loads or is
// refused with a reason; a refused file leaves the camera as it was; a loaded camera,
// saved as our image and loaded again, is the same camera (memory, memory
// configuration, registers).
//
// Input: the file, read from disk as klycam reads it. An input that starts with "DUMP"
// stands for a raw 16 MiB memory dump instead: bytes 4 and 5 give the block (256 bytes)
// at which the rest of the input lies in memory that is otherwise zero.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "emulator/camera_image_file.h"
#include "fuzz_camera.h"

namespace {

using kly::sim::CameraEmulator;
using kly::sim::CameraImageFormat;

// The 16 MiB a raw dump input stands for. Its pages are the system's zero page but where
// an input wrote, and go back to it after, so the loader's pass over a mostly empty dump
// reads one cached page instead of 16 MiB of memory.
class ZeroDump {
 public:
  ZeroDump() {
    void* at = mmap(nullptr, kly::kCameraMemoryBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    KLY_FUZZ_CHECK(at != MAP_FAILED);
    bytes_ = static_cast<std::uint8_t*>(at);
  }
  ~ZeroDump() { munmap(bytes_, kly::kCameraMemoryBytes); }
  std::uint8_t* bytes() { return bytes_; }
  std::size_t size() const { return kly::kCameraMemoryBytes; }
  void Clear(std::size_t at, std::size_t n) {
    if (n == 0) return;
    const std::size_t page = 4096;
    const std::size_t from = at / page * page;
    const std::size_t to = (at + n + page - 1) / page * page;
    KLY_FUZZ_CHECK(madvise(bytes_ + from, to - from, MADV_DONTNEED) == 0);
  }

 private:
  std::uint8_t* bytes_;
};

bool SameCamera(const CameraEmulator& a, const CameraEmulator& b) {
  return a.memory().memoryConfiguration == b.memory().memoryConfiguration &&
         a.registers() == b.registers() && a.memory().SameBytes(b.memory());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzPlatform scratch;
  static const std::string file = scratch.scratch() + "input.klycam";
  static const std::string back = scratch.scratch() + "back.klycam";
  // `camera` keeps what the last good file loaded, and `again` the same camera after
  // its round trip: the state a refused file must leave.
  static CameraEmulator camera, again;
  static ZeroDump dump;

  std::string error;
  CameraImageFormat format{};
  bool loaded = false;
  bool pastHeader = false;
  if (size >= 6 && std::memcmp(data, "DUMP", 4) == 0) {
    const std::size_t at = (std::size_t{data[4]} | std::size_t{data[5]} << 8) * 256;
    const std::size_t n = std::min(size - 6, kly::kCameraMemoryBytes - at);
    std::memcpy(dump.bytes() + at, data + 6, n);
    loaded = kly::sim::DecodeCameraImage(std::span<const std::uint8_t>(dump.bytes(), dump.size()),
                                         camera, &error, &format);
    dump.Clear(at, n);
    KLY_FUZZ_CHECK(loaded && format == CameraImageFormat::kRawDump);
  } else {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      KLY_FUZZ_CHECK(static_cast<bool>(out));
    }
    // A file refused on its header never reaches the camera; one that gets past it is
    // checked against a copy of the camera, which costs a pass over 16 MiB.
    pastHeader = size >= 10 && std::memcmp(data, kly::sim::kCameraImageMagic, 8) == 0 &&
                 size != kly::kCameraMemoryBytes;
    loaded = kly::sim::LoadCameraImage(file, camera, &error, &format);
    if (loaded) {
      KLY_FUZZ_CHECK(format == CameraImageFormat::kImage);
      KLY_FUZZ_CHECK(pastHeader);
    } else {
      KLY_FUZZ_CHECK(!error.empty());
      if (pastHeader) KLY_FUZZ_CHECK(SameCamera(camera, again));
    }
  }
  if (!loaded) return 0;

  KLY_FUZZ_CHECK(kly::sim::SaveCameraImage(back, camera, CameraImageFormat::kImage, &error));
  KLY_FUZZ_CHECK(kly::sim::LoadCameraImage(back, again, &error, &format));
  KLY_FUZZ_CHECK(format == CameraImageFormat::kImage);
  KLY_FUZZ_CHECK(SameCamera(camera, again));
  return 0;
}
