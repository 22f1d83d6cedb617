// The camera's stored picture thumbnail: packed YCbCr 4:2:2 quadruples Y0 Y1 Cb Cr of
// signed bytes (Y less 128), top row first. Turned into bottom-up 24-bit BGR rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

// Converts `count` sample bytes ((count + 3) / 4 quadruples; the samples must be
// readable up to count rounded up to 4) into 6 bytes of BGR per quadruple, then
// flips the width x height rows of 3 x width bytes so that the bottom row comes first.
// False, with nothing written, when the output would pass `capacity`.
bool ConvertYCbCr422ToBgr(const std::uint8_t* samples, std::uint32_t count, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* pixels, std::size_t capacity);

}  // namespace kly
