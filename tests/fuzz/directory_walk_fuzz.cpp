// Arbitrary directory memory and counts: KLY_GetStorageMediaInfo, then KLY_GetFileInfo
// for every entry it reports, must give result codes and bounded tables, never a crash
// or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emulator/camera_emulator.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/delegating_platform.h"

namespace {

class NoSleep final : public kly::DelegatingPlatform {
 public:
  NoSleep() : DelegatingPlatform(kly::DefaultPlatform()) {}
  void Sleep(std::uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoSleep clock;
  kly::SetPlatform(&clock);
  if (size < 4) return 0;
  // One camera for the whole run; only its directory area changes between inputs.
  static kly::sim::CameraEmulator camera;
  camera.recordTranscript = false;
  for (std::uint8_t configuration : {3, 4}) {
    camera.memory().memoryConfiguration = configuration;
    for (std::uint32_t k = 1; k <= 1024; ++k) std::memset(camera.memory().Record(k), 0, 256);
  }
  camera.reportedFileCount = data[0];
  // Up to 2047 records: enough to run past the directory area, few enough to be quick.
  camera.reportedRecordCount = static_cast<std::uint16_t>(data[1] | ((data[2] & 7) << 8));
  camera.memory().memoryConfiguration = (data[3] & 1) ? 4 : 3;
  camera.Register(0x2705) = camera.memory().memoryConfiguration;
  data += 4;
  size -= 4;
  // The records from record 1 downwards, as many as the input holds.
  for (std::uint32_t k = 1; size > 0 && k <= 1024; ++k) {
    const std::size_t n = size < 256 ? size : 256;
    std::memcpy(camera.memory().Record(k), data, n);
    data += n;
    size -= n;
  }
  kly::host::AttachDeviceBus(&camera);
  StorageMediaInfo media{};
  if (KLY_GetStorageMediaInfo(&media) == KLY_OK) {
    if (media.fileCount < 0 || media.fileCount > 255) __builtin_trap();
    for (std::int32_t n = 0; n <= media.fileCount + 1; ++n) {
      FileInfo info;
      const std::int32_t r = KLY_GetFileInfo(n, &info);
      const bool inTable = n >= 1 && n <= media.fileCount;
      if ((r == KLY_OK) != inTable) __builtin_trap();
    }
  }
  KLY_Close();
  kly::host::AttachDeviceBus(nullptr);
  return 0;
}
