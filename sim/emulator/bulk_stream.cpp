#include "emulator/bulk_stream.h"

#include <algorithm>
#include <cstring>

namespace kly::sim {

void BulkStream::Start(std::uint32_t wordAddress, std::uint32_t byteCount) {
  active_ = true;
  startWord_ = wordAddress & kWordAddressMask;
  sent_ = 0;
  left_ = (byteCount + kPacketBytes - 1) / kPacketBytes * kPacketBytes;
}

std::uint32_t BulkStream::wordAddress() const {
  return (startWord_ + sent_ / 2) & kWordAddressMask;
}

void BulkStream::Take(const CameraMemory& memory, std::uint8_t* out, std::uint32_t bytes) {
  bytes = std::min(bytes, left_);
  const std::vector<std::uint8_t>& mem = memory.bytes();
  // Byte addresses run past the end of the 16 MiB when the word address is high; the
  // chip's memory decoder ignores the top address bit, so they wrap.
  std::uint32_t at = (startWord_ * 2 + sent_) % kCameraMemoryBytes;
  std::uint32_t done = 0;
  while (done < bytes) {
    const std::uint32_t run = std::min<std::uint32_t>(bytes - done, kCameraMemoryBytes - at);
    std::memcpy(out + done, mem.data() + at, run);
    done += run;
    at = (at + run) % kCameraMemoryBytes;
  }
  sent_ += bytes;
  left_ -= bytes;
}

}  // namespace kly::sim
