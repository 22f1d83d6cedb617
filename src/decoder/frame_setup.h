// The parameters of the frame being decoded, the quantisation pair it uses and the
// address of every output row. Bottom-up order and strides reach the decode loops only
// through the row tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decoder/clip_decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/quant_pairs.h"

namespace kly::decoder {

// The MCU: 16x16 pixels in 4:2:0, 16x8 in 4:2:2. Frames hold whole MCUs only.
inline constexpr int kMcuWidth = 16;
inline constexpr int kMcuHeight420 = 16;
inline constexpr int kMcuHeight422 = 8;

// Capacity of the row tables.
inline constexpr int kMaxFrameRows = kMaxFrameHeight;

// quantIndex above this selects the loaded pair; 0..7 select built-in pair (index AND 3).
inline constexpr std::uint32_t kLastBuiltInQuantIndex = 7;

struct FrameState {
  const std::uint8_t* data;
  std::uint8_t* output;
  std::int32_t width;
  std::int32_t height;
  std::int32_t sampling422;
  std::int32_t planarOut;
  std::int32_t fourByte;
  std::int32_t bgrOrder;
  std::int32_t bottomUp;
  std::ptrdiff_t pixelStride;  // rowStride with 4-byte pixels, else width * 3
  std::uint32_t quantIndex;

  QuantPair activeQuantPair;

  std::array<std::uint8_t*, kMaxFrameRows> yRows;
  std::array<std::uint8_t*, kMaxFrameRows> cbRows;
  std::array<std::uint8_t*, kMaxFrameRows> crRows;
  std::array<std::uint8_t*, kMaxFrameRows> pixelRows;
};

// Records the frame, selects the ActiveQuantPair and fills the row tables for the output
// kind. Checks nothing: the caller has kept to whole MCUs and to kMaxFrameRows.
std::uint16_t SetupFrame(const std::uint8_t* data, std::uint8_t* output, std::int32_t width,
                         std::int32_t height, std::uint32_t quantIndex, std::int32_t sampling422,
                         std::int32_t planarOut, std::int32_t fourByte, std::int32_t rowStride,
                         std::int32_t bgrOrder, std::int32_t bottomUp) noexcept;

// Bytes of a PlanarFrame of width x height.
inline std::int64_t PlanarFrameBytes(std::int64_t width, std::int64_t height,
                                     bool sampling422) noexcept {
  return sampling422 ? 2 * width * height : width * height * 3 / 2;
}

}  // namespace kly::decoder
