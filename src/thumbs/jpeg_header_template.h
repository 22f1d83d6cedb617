// The fixed header that turns the camera's bare scan data into a baseline JPEG file:
// SOI, one DQT with both tables, one DHT with the four typical Huffman tables, a 4:2:2
// SOF0 and the SOS. The quantisation tables and the dimensions are placeholders that
// every download replaces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jpeg/annex_k.h"

namespace kly {

inline constexpr std::size_t kJpegHeaderBytes = 589;

namespace jpeg_header {
inline constexpr std::size_t kLuminanceTable = 7;     // 64 bytes, zig-zag
inline constexpr std::size_t kChrominanceTable = 72;  // 64 bytes, zig-zag
inline constexpr std::size_t kHuffmanSegment = 136;
inline constexpr std::size_t kFrameHeader = 556;
inline constexpr std::size_t kHeight = 561;  // big-endian 16 bits
inline constexpr std::size_t kWidth = 563;   // big-endian 16 bits
inline constexpr std::size_t kScanHeader = 575;
}  // namespace jpeg_header

inline constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};

namespace detail {

struct HeaderWriter {
  std::array<std::uint8_t, kJpegHeaderBytes> bytes{};
  std::size_t at = 0;
  constexpr void Put(std::uint8_t b) { bytes[at++] = b; }
  template <std::size_t N>
  constexpr void Put(const std::array<std::uint8_t, N>& values) {
    for (std::uint8_t v : values) Put(v);
  }
};

constexpr HeaderWriter MakeJpegHeaderTemplate() {
  HeaderWriter w;
  w.Put(0xFF), w.Put(0xD8);                            // SOI
  w.Put(0xFF), w.Put(0xDB), w.Put(0x00), w.Put(0x84);  // DQT, length 132
  w.Put(0x00);                                         // 8-bit, table 0
  for (int i = 0; i < 64; ++i) w.Put(1);               // placeholder values
  w.Put(0x01);                                         // 8-bit, table 1
  for (int i = 0; i < 64; ++i) w.Put(1);
  w.Put(0xFF), w.Put(0xC4), w.Put(0x01), w.Put(0xA2);  // DHT, length 418
  w.Put(0x00), w.Put(jpeg::kDcLuminanceBits), w.Put(jpeg::kDcLuminanceValues);
  w.Put(0x01), w.Put(jpeg::kDcChrominanceBits), w.Put(jpeg::kDcChrominanceValues);
  w.Put(0x10), w.Put(jpeg::kAcLuminanceBits), w.Put(jpeg::kAcLuminanceValues);
  w.Put(0x11), w.Put(jpeg::kAcChrominanceBits), w.Put(jpeg::kAcChrominanceValues);
  w.Put(0xFF), w.Put(0xC0), w.Put(0x00), w.Put(0x11), w.Put(0x08);  // SOF0, 8-bit
  w.Put(0x00), w.Put(0x08);                                         // height placeholder
  w.Put(0x00), w.Put(0x10);                                         // width placeholder
  w.Put(0x03);
  w.Put(0x01), w.Put(0x21), w.Put(0x00);                            // Y 2x1, table 0
  w.Put(0x02), w.Put(0x11), w.Put(0x01);                            // Cb 1x1, table 1
  w.Put(0x03), w.Put(0x11), w.Put(0x01);                            // Cr 1x1, table 1
  w.Put(0xFF), w.Put(0xDA), w.Put(0x00), w.Put(0x0C), w.Put(0x03);  // SOS, length 12
  w.Put(0x01), w.Put(0x00), w.Put(0x02), w.Put(0x11), w.Put(0x03), w.Put(0x11);
  w.Put(0x00), w.Put(0x3F), w.Put(0x00);  // spectral 0..63, Ah/Al 0
  return w;
}

}  // namespace detail

static_assert(detail::MakeJpegHeaderTemplate().at == kJpegHeaderBytes);

inline constexpr std::array<std::uint8_t, kJpegHeaderBytes> JpegHeaderTemplate =
    detail::MakeJpegHeaderTemplate().bytes;

}  // namespace kly
