// PlanarFrame -> packed colour pixels, in 1/1024 fixed point. The chroma pair is looked
// up once per 2x2 (4:2:0) or 2x1 (4:2:2) block of pixels. No flip: plane row r becomes
// pixel row r.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly::decoder {

struct PixelConversion {
  const std::uint8_t* source;  // the PlanarFrame
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* destination;  // first byte of pixel row 0
  std::ptrdiff_t rowStride;
  std::int32_t signedSamples;     // samples are two's-complement bytes centred on 0
  std::int32_t toneGain;          // tone table applied unless the low byte is 10
  const std::uint8_t* toneTable;  // null: the decoder's ToneTable
  std::int32_t fourByte;          // 4-byte pixels; their first byte is left alone
  std::int32_t bgrOrder;
};

// Always 0. An odd last column (or, for 4:2:0, an odd last row) is not converted.
std::uint16_t ConvertPlanarToPixels420(const PixelConversion& c) noexcept;
std::uint16_t ConvertPlanarToPixels422(const PixelConversion& c) noexcept;

}  // namespace kly::decoder
