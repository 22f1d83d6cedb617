// The AVI file a clip is delivered in: one video stream whose frames are stored exactly
// as the camera compressed them ("SP54"), in chunks laid out so that every frame's data
// starts on a 512-byte boundary of the file. The writer builds the file header, the
// block in front of every later frame and the "idx1" index; the caller owns the file,
// writes the frame data itself and decides the order of the calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kly {

// The file header: RIFF, "hdrl" with the main and stream headers, a JUNK filler up to
// the "movi" list and the chunk header of frame 0, so that its data begins at 512.
inline constexpr std::uint32_t kAviHeaderBytes = 512;
inline constexpr std::size_t kAviHeaderTemplateBytes = 212;
// JUNK filler, then the chunk header and prefix of the frame it precedes.
inline constexpr std::uint32_t kAviFrameBlockBytes = 512;
// Frame data is padded to this unit so that it stays aligned in the file.
inline constexpr std::uint32_t kAviDataUnit = 512;
// Where a frame's "00db" chunk id lies in the header and in each frame block.
inline constexpr std::uint32_t kAviFrameChunkOffset = 490;
// Chunk data of a frame: this prefix, then the frame's stored bytes.
inline constexpr std::uint32_t kFramePrefixBytes = 14;
inline constexpr std::size_t kFramePrefixQuantByte = 6;
// What a header written before the frames gives as the end of the frame data.
inline constexpr std::uint32_t kAviProvisionalEnd = kAviHeaderBytes;

inline constexpr std::uint32_t kAviIndexHeaderBytes = 8;
inline constexpr std::uint32_t kAviIndexEntryBytes = 16;
inline constexpr std::uint32_t kAviIndexKeyFrame = 0x10;  // AVIIF_KEYFRAME

// Bytes 0 to 211 of every file header: the parts that do not depend on the clip.
extern const std::array<std::uint8_t, kAviHeaderTemplateBytes> AviHeaderTemplate;

// A frame's length padded to the data unit.
constexpr std::uint32_t StoredLength(std::uint32_t frameLength) {
  return (frameLength + (kAviDataUnit - 1)) / kAviDataUnit * kAviDataUnit;
}

// The 14 bytes in front of every frame's data: zeros but for the quantisation index.
void FramePrefix(std::uint8_t* out, std::uint8_t quantIndex);

// Writes the 512-byte file header at the file's position. endPosition is the file
// offset just behind the last frame's data (kAviProvisionalEnd before the frames are
// written). True when all 512 bytes were written.
bool WriteAviHeader(OsHandle file, std::uint32_t width, std::uint32_t height,
                    std::uint32_t durationMs, std::uint32_t frameCount, std::uint32_t endPosition,
                    std::uint32_t firstStoredLength, std::uint8_t quantIndex);

// Writes the 512-byte block in front of a frame after the first one.
bool WriteFrameBlock(OsHandle file, std::uint32_t chunkSize, std::uint8_t quantIndex);

// The index of the clip being written. One at a time; it lives from BeginAviIndex to
// EndAviIndex. False, and no index, when the memory cannot be had.
bool BeginAviIndex(std::uint32_t frameCount);
// Entries not set stay zero; numbers beyond the frame count are ignored.
void SetAviIndexEntry(std::uint32_t entry, std::uint32_t chunkOffset, std::uint32_t chunkSize);
bool WriteAviIndex(OsHandle file, std::uint32_t frameCount);
void EndAviIndex();

}  // namespace kly
