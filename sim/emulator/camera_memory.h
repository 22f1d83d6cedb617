// The camera's 16 MiB of memory as the bridge chip holds it: files above byte 0x280000,
// the directory of 256-byte records at the top, growing downwards and ended by a record
// whose type byte is 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/directory_record.h"

namespace kly::sim {

using kly::kRecordClipFirst;
using kly::kRecordClipMore;
using kly::kRecordEnd;
using kly::kRecordPicture;
namespace record = kly::record;
inline constexpr std::size_t kRecordBytes = kDirectoryRecordBytes;
inline constexpr std::uint32_t kFirstFileBlock = kFileMemoryStart / kBlockBytes;  // 0x2800
inline constexpr std::uint32_t kMaxDirectoryRecords = 1024;  // room kept for the directory
inline constexpr std::size_t kMemoryPageBytes = 4096;
inline constexpr std::size_t kMemoryPages = kCameraMemoryBytes / kMemoryPageBytes;

class CameraMemory {
 public:
  CameraMemory();  // an empty camera: memory configuration 4, directory ended at record 1
  explicit CameraMemory(std::vector<std::uint8_t> rawDump);  // must be 16 MiB
  // An empty camera whose directory lies where `configuration` puts it. (Changing
  // memoryConfiguration later does not move the directory or write its end record.)
  static CameraMemory Empty(std::uint8_t configuration);
  // Make this memory what Empty(configuration) and CameraMemory(rawDump) give, reusing
  // its bytes.
  void MakeEmpty(std::uint8_t configuration);
  void MakeDump(const std::vector<std::uint8_t>& rawDump);
  void MakeDump(const std::uint8_t* rawDump, std::size_t size);

  // The memory keeps track of the 4 KiB pages that may hold a byte other than zero, so
  // that clearing, saving and comparing a camera pass over those only. A page not
  // marked is all zero. Writable access to the whole memory marks every page; Span
  // marks only the pages it hands out.
  std::vector<std::uint8_t>& bytes() {
    written_.fill(~std::uint64_t{0});
    return bytes_;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint8_t* Span(std::size_t at, std::size_t n);
  bool PageMayHoldData(std::size_t page) const { return (written_[page / 64] >> page % 64) & 1; }
  // The first page from `page` on that may hold data; kMemoryPages when none does.
  std::size_t NextPageWithData(std::size_t page) const;
  // Same bytes, page by page where either side may hold data.
  bool SameBytes(const CameraMemory& other) const;

  // 4 puts the directory's first record at word address 0x7FFF80, anything else at
  // 0x3FFF80 (register 0x2705).
  static constexpr std::uint8_t kPowerOnConfiguration = 4;
  std::uint8_t memoryConfiguration = kPowerOnConfiguration;

  // Byte offset of directory record k (from 1).
  std::size_t RecordOffset(std::uint32_t k) const;
  std::uint8_t* Record(std::uint32_t k) { return Span(RecordOffset(k), kRecordBytes); }
  const std::uint8_t* Record(std::uint32_t k) const { return bytes_.data() + RecordOffset(k); }

  // Records before the end record (at most kMaxDirectoryRecords).
  std::uint32_t RecordCount() const;
  // Records of type 0x00 or 0x08: the files.
  std::uint32_t FileCount() const;
  // Appends a record behind the last one and moves the end record down; false (nothing
  // written) when the directory is full.
  bool AppendRecord(const std::uint8_t (&rec)[kRecordBytes]);
  // The first block behind the last file (the free-space rule: start + length, plus
  // the thumbnail reserve behind a picture); kFirstFileBlock on an empty camera.
  std::uint32_t NextFreeBlock() const;
  // The lowest byte address the directory may grow into.
  std::size_t DirectoryFloor() const;
  // The block that file data must stay below: the directory's floor.
  std::uint32_t FileLimitBlock() const {
    return static_cast<std::uint32_t>(DirectoryFloor() / kBlockBytes);
  }

  // The last record of the file whose first record is `first`: a clip's first record
  // (0x08) takes every 0x80 record behind it.
  std::uint32_t LastRecordOf(std::uint32_t first) const;
  // The block behind record k's data by the free-space rule.
  std::uint32_t EndBlockOf(std::uint32_t k) const;
  // Whether a new file of `blocks` blocks (thumbnail reserve included) and `records`
  // directory records fits behind the last file.
  bool HasRoomFor(std::uint32_t blocks, std::uint32_t records) const;

 private:
  std::vector<std::uint8_t> bytes_;
  void Mark(std::size_t page, bool mayHoldData);
  std::array<std::uint64_t, kMemoryPages / 64> written_{};
};

}  // namespace kly::sim
