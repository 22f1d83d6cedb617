// The camera's 16 MiB of memory as the bridge chip holds it: files above byte 0x280000,
// the directory of 256-byte records at the top, growing downwards and ended by a record
// whose type byte is 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kly::sim {

inline constexpr std::size_t kCameraMemoryBytes = 16u << 20;
inline constexpr std::size_t kRecordBytes = 256;
inline constexpr std::uint32_t kBlockBytes = 256;
inline constexpr std::uint32_t kFirstFileBlock = 0x2800;          // byte 0x280000
inline constexpr std::uint32_t kPictureThumbnailReserve = 160;    // blocks behind a picture
inline constexpr std::uint32_t kMaxDirectoryRecords = 1024;       // room kept for the directory

// Record type bytes.
inline constexpr std::uint8_t kRecordPicture = 0x00;
inline constexpr std::uint8_t kRecordClipFirst = 0x08;
inline constexpr std::uint8_t kRecordClipMore = 0x80;
inline constexpr std::uint8_t kRecordEnd = 0xFF;

// Field offsets of a directory record (multi-byte fields little-endian).
namespace record {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kStartBlock = 1;       // 16 bits
inline constexpr std::size_t kThumbBlock = 3;       // 16 bits, pictures
inline constexpr std::size_t kBlockCount = 5;       // 16 bits
inline constexpr std::size_t kQuantIndex = 7;       // low 3 bits
inline constexpr std::size_t kWidthUnits = 8;       // 16 pixels
inline constexpr std::size_t kHeightUnits = 9;      // 16 pixels
inline constexpr std::size_t kDataLength = 11;      // 24 bits
inline constexpr std::size_t kDurationMs = 14;      // 24 bits, clips
inline constexpr std::size_t kResolutionCode = 40;
inline constexpr std::size_t kFrameCount = 48;      // 16 bits, clips
inline constexpr std::size_t kFrameLengths = 50;    // 24 bits each
inline constexpr std::size_t kMaxFramesPerRecord = 68;
}  // namespace record

class CameraMemory {
 public:
  CameraMemory();  // an empty camera: memory configuration 4, directory ended at record 1
  explicit CameraMemory(std::vector<std::uint8_t> rawDump);  // must be 16 MiB

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // 4 puts the directory's first record at word address 0x7FFF80, anything else at
  // 0x3FFF80 (register 0x2705).
  std::uint8_t memoryConfiguration = 4;

  // Byte offset of directory record k (from 1).
  std::size_t RecordOffset(std::uint32_t k) const;
  std::uint8_t* Record(std::uint32_t k) { return bytes_.data() + RecordOffset(k); }
  const std::uint8_t* Record(std::uint32_t k) const { return bytes_.data() + RecordOffset(k); }

  // Records before the end record (at most kMaxDirectoryRecords).
  std::uint32_t RecordCount() const;
  // Records of type 0x00 or 0x08: the files.
  std::uint32_t FileCount() const;
  // Appends a record behind the last one and moves the end record down.
  void AppendRecord(const std::uint8_t (&rec)[kRecordBytes]);
  // The first block behind the last file (the free-space rule: start + length, plus
  // the thumbnail reserve behind a picture); kFirstFileBlock on an empty camera.
  std::uint32_t NextFreeBlock() const;
  // The lowest byte address the directory may grow into.
  std::size_t DirectoryFloor() const;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kly::sim
