// The camera's directory record: 256 bytes, multi-byte fields little-endian. The
// camera keeps a stack of them at the top of its memory; the library keeps a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kly {

inline constexpr std::size_t kDirectoryRecordBytes = 256;

// Record type byte.
inline constexpr std::uint8_t kRecordPicture = 0x00;
inline constexpr std::uint8_t kRecordClipFirst = 0x08;
inline constexpr std::uint8_t kRecordClipMore = 0x80;
inline constexpr std::uint8_t kRecordEnd = 0xFF;

// Field offsets.
namespace record {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kStartBlock = 1;      // 16 bits, 256-byte blocks
inline constexpr std::size_t kThumbBlock = 3;      // 16 bits, a picture's stored thumbnail
inline constexpr std::size_t kBlockCount = 5;      // 16 bits
inline constexpr std::size_t kQuantIndex = 7;      // low 3 bits
inline constexpr std::size_t kWidthUnits = 8;      // 16 pixels
inline constexpr std::size_t kHeightUnits = 9;     // 16 pixels
inline constexpr std::size_t kDataLength = 11;     // 24 bits
inline constexpr std::size_t kDurationMs = 14;     // 24 bits, clips
inline constexpr std::size_t kResolutionCode = 40;
inline constexpr std::size_t kFrameCount = 48;     // 16 bits, clips
inline constexpr std::size_t kFrameLengths = 50;   // 24 bits each
inline constexpr std::size_t kMaxFrames = 68;      // room for frame lengths in a record
}  // namespace record

// Camera memory: 24-bit addresses in 16-bit words; a start block becomes an address
// when multiplied by this.
inline constexpr std::uint32_t kWordsPerBlock = 128;
inline constexpr std::uint32_t kBlockBytes = 256;

// File memory lies above byte 0x280000: 0xD80000 bytes, or 0xD800 blocks.
inline constexpr std::uint32_t kCameraMemoryBytes = 0x1000000;
inline constexpr std::uint32_t kFileMemoryStart = 0x280000;
inline constexpr std::uint32_t kFileMemoryBytes = 0xD80000;
// The camera keeps this many blocks behind a picture's data for its stored thumbnail.
inline constexpr std::uint32_t kPictureThumbnailReserve = 160;

// Word address of directory record 1, by memory configuration; records grow downwards.
inline constexpr std::uint32_t kDirectoryTopLarge = 0x7FFF80;  // configuration 4
inline constexpr std::uint32_t kDirectoryTopSmall = 0x3FFF80;  // any other

}  // namespace kly
