// Camera image files as users exchange them for klycam --camera: any file loads or is
// refused with a reason; a refused file leaves the camera as it was; a loaded camera,
// saved as our image and loaded again, is the same camera (memory, memory
// configuration, registers).
//
// Input: the file, read from disk as klycam reads it. An input that starts with "DUMP"
// stands for a raw 16 MiB memory dump instead: bytes 4 and 5 give the block (256 bytes)
// at which the rest of the input lies in memory that is otherwise zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/camera_image_file.h"
#include "fuzz_camera.h"

namespace {

using kly::sim::CameraEmulator;
using kly::sim::CameraImageFormat;

bool SameCamera(const CameraEmulator& a, const CameraEmulator& b) {
  return a.memory().memoryConfiguration == b.memory().memoryConfiguration &&
         a.registers() == b.registers() && a.memory().bytes() == b.memory().bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzPlatform scratch;
  static const std::string file = scratch.scratch() + "input.klycam";
  static const std::string back = scratch.scratch() + "back.klycam";
  // `camera` keeps what the last good file loaded, and `again` the same camera after
  // its round trip: the state a refused file must leave.
  static CameraEmulator camera, again;
  static std::vector<std::uint8_t> dump(kly::kCameraMemoryBytes, 0);

  std::string error;
  CameraImageFormat format{};
  bool loaded = false;
  bool pastHeader = false;
  if (size >= 6 && std::memcmp(data, "DUMP", 4) == 0) {
    const std::size_t at = (std::size_t{data[4]} | std::size_t{data[5]} << 8) * 256;
    const std::size_t n = std::min(size - 6, dump.size() - at);
    std::memcpy(dump.data() + at, data + 6, n);
    loaded = kly::sim::DecodeCameraImage(dump, camera, &error, &format);
    std::memset(dump.data() + at, 0, n);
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
