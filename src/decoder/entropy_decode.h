// The four decode variants: a whole frame, MCU by MCU, into planes or packed pixels.
// Each reads the frame state and row tables that SetupFrame left and returns 0 or
// KLY_ERR_FRAME_DATA; on failure earlier MCUs stay written and the failing one is not.
#pragma once

#include <cstdint>

namespace kly::decoder {

std::uint16_t DecodePlanar420(std::int32_t dataSize) noexcept;
std::uint16_t DecodePlanar422(std::int32_t dataSize) noexcept;
std::uint16_t DecodePixels420(std::int32_t dataSize) noexcept;
std::uint16_t DecodePixels422(std::int32_t dataSize) noexcept;

}  // namespace kly::decoder
