// A picture as a baseline JPEG file image: the header template with the picture's
// quantisation tables and size, the scan data stuffed, the end-of-image marker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kly {

// What a picture's directory record says about its scan data.
struct PictureRecord {
  std::uint32_t startBlock;   // the data's first 256-byte block
  std::uint32_t length;       // bytes of scan data
  std::uint32_t quantIndex;   // 0..7
  std::uint32_t widthUnits;   // 16 pixels
  std::uint32_t heightUnits;  // 16 pixels
};

PictureRecord ReadPictureRecord(const std::uint8_t* record);

// The camera sends whole 64-byte packets, so the scan is read (and copied) rounded up.
constexpr std::uint32_t RoundedScanLength(std::uint32_t length) {
  return length % 64 != 0 ? (length / 64 + 1) * 64 : length;
}

// Writes the file image of `scanBytes` bytes of scan data into out. Returns the bytes
// written, or 0 with nothing written when the image would not fit in `capacity`.
std::size_t ComposePictureFile(const PictureRecord& picture, const std::uint8_t* scan,
                               std::size_t scanBytes, std::uint8_t* out, std::size_t capacity);

// With the picture's record loaded as the current one: reads its scan data from the
// camera into the WorkBuffer and writes the file image into the caller's block.
// KLY_OK, or KLY_ERR_FAIL with the block untouched.
std::int32_t BuildPictureFile(MemHandle imageBlock);

}  // namespace kly
