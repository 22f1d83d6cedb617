// The data the bridge chip sends on the bulk pipe after a memory transfer was started:
// the byte count rounded up to whole 64-byte packets, read from camera memory at twice
// the word address, consumed by bulk reads in order.
#pragma once

#include <cstdint>

#include "emulator/camera_memory.h"

namespace kly::sim {

inline constexpr std::uint32_t kPacketBytes = 64;
inline constexpr std::uint32_t kWordAddressMask = 0xFFFFFF;  // 24 address bits

class BulkStream {
 public:
  // Replaces any stream in progress.
  void Start(std::uint32_t wordAddress, std::uint32_t byteCount);
  void End() {
    active_ = false;
    left_ = 0;
  }

  bool active() const { return active_; }
  std::uint32_t left() const { return left_; }  // bytes still to send
  // The word address of the next byte to send, as the chip's address registers show it.
  std::uint32_t wordAddress() const;

  // Sends the next `bytes` bytes (at most left()) into `out`.
  void Take(const CameraMemory& memory, std::uint8_t* out, std::uint32_t bytes);

 private:
  bool active_ = false;
  std::uint32_t startWord_ = 0;
  std::uint32_t sent_ = 0;
  std::uint32_t left_ = 0;
};

}  // namespace kly::sim
