// Reading camera memory: tell the bridge chip what to send, start the transfer, collect
// the stream from the bulk pipe in fixed units.
#pragma once

#include <cstdint>

namespace kly {

// Reads `count` bytes (24 bits) from word address `address` into `dest`, which must have
// room for count rounded up to 64. 4096 or 256 bytes per bulk read. KLY_OK or
// KLY_ERR_FAIL. The connection must be open.
std::int32_t ReadCameraMemory4K(std::uint32_t address, std::uint32_t count, std::uint8_t* dest);
std::int32_t ReadCameraMemory256(std::uint32_t address, std::uint32_t count, std::uint8_t* dest);

// Takes the chip out of transfer mode.
std::int32_t SetIdleMode();

}  // namespace kly
