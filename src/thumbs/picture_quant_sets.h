// The eight quantisation table pairs of the camera's pictures, as a DQT segment carries
// them: 64 luminance values then 64 chrominance values, each table in zig-zag order.
// Entry i is Annex K.1/K.2 scaled by the camera's percentage for index i.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jpeg/annex_k.h"

namespace kly {

inline constexpr std::size_t kQuantTableBytes = 64;
inline constexpr std::size_t kQuantSetBytes = 2 * kQuantTableBytes;
inline constexpr std::size_t kQuantSetCount = 8;
// The camera keeps the index in the low three bits of the record byte.
inline constexpr std::uint8_t kQuantIndexMask = 0x07;

using QuantSet = std::array<std::uint8_t, kQuantSetBytes>;

namespace detail {
constexpr std::array<QuantSet, kQuantSetCount> MakePictureQuantSets() {
  std::array<QuantSet, kQuantSetCount> sets{};
  for (std::size_t i = 0; i < kQuantSetCount; ++i) {
    const int percent = jpeg::kQuantPercent[i];
    for (std::size_t z = 0; z < kQuantTableBytes; ++z) {
      const std::size_t natural = jpeg::kZigZagToNatural[z];
      sets[i][z] = jpeg::ScaleQuantValue(jpeg::kLuminanceQuant[natural], percent);
      sets[i][kQuantTableBytes + z] =
          jpeg::ScaleQuantValue(jpeg::kChrominanceQuant[natural], percent);
    }
  }
  return sets;
}
}  // namespace detail

inline constexpr std::array<QuantSet, kQuantSetCount> PictureQuantSets =
    detail::MakePictureQuantSets();

}  // namespace kly
