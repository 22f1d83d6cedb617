// Enlarging a PlanarFrame to 5/4 of its width and height: every 4x4 block of a plane
// becomes a 5x5 block, computed from that block alone.
#pragma once

#include <array>
#include <cstdint>

namespace kly::decoder {

// Four samples -> five, with a slight sharpening. The weights add up to 255, not 256, so
// flat areas come out a little darker, as on the camera's own viewer.
std::array<std::uint8_t, 5> FiveFromFour(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                         std::uint8_t a3) noexcept;

// Enlarge source (a PlanarFrame of 4/5 the destination size) into destination, which is
// written as the PlanarFrame of width x height. The two must not overlap. Always 0.
std::uint16_t UpscalePlanes420(const std::uint8_t* source, std::uint8_t* destination,
                               std::int64_t width, std::int64_t height) noexcept;
std::uint16_t UpscalePlanes422(const std::uint8_t* source, std::uint8_t* destination,
                               std::int64_t width, std::int64_t height) noexcept;

}  // namespace kly::decoder
