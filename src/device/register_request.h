// The control request that the camera's driver takes through IOCTL_CAMERA_REQUEST, and
// the two register operations built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kly {

inline constexpr std::uint32_t kIoctlCameraRequest = 0x22000C;

// Passed to the driver as both input and output buffer. On 32-bit builds this is the
// driver's 20-byte layout; on 64-bit hosts the two address fields are simply wider.
struct RegisterRequest {
  std::uint8_t request;
  std::uint8_t gap0;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t gap1;
  std::uint32_t* data;    // buffer of the data stage, in this process
  std::uint32_t* length;  // word holding the data stage's length in bytes
  std::uint8_t direction;
  std::uint8_t gap2[3];
};

inline constexpr std::uint8_t kDirectionToCamera = 0;
inline constexpr std::uint8_t kDirectionFromCamera = 1;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RegisterRequest) == 20, "the driver takes a 20-byte request");
static_assert(offsetof(RegisterRequest, value) == 2 && offsetof(RegisterRequest, index) == 4 &&
                  offsetof(RegisterRequest, data) == 8 &&
                  offsetof(RegisterRequest, length) == 12 &&
                  offsetof(RegisterRequest, direction) == 16,
              "field offsets of the driver's request");
#endif

// A request without data stage: a register write (request 0) or a camera command.
// Wider arguments are cut to 8 and 16 bits. True when the driver accepted it.
bool RegisterWrite(OsHandle handle, std::uint32_t request, std::uint32_t value,
                   std::uint32_t index);

// Reads one bridge register; on success *result holds the byte, zero above it. On
// failure *result is left as it was.
bool RegisterRead(OsHandle handle, std::uint32_t reg, std::uint32_t* result);

}  // namespace kly
