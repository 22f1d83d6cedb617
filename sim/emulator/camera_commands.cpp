#include "emulator/camera_commands.h"

#include <cstring>

#include "byte_order.h"

namespace kly::sim {
namespace {

// Two 4:2:2 MCUs of a flat picture: for Y, Y, Cb, Cr the DC code of category 0 then
// the AC end-of-block code (luminance 00 1010, chrominance 00 00), 20 bits per MCU.
constexpr std::uint8_t kFlatMcuPair[5] = {0x28, 0xA0, 0x02, 0x8A, 0x00};

std::uint32_t BlocksFor(std::uint32_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes; }

bool IsFileStart(const CameraMemory& memory, std::uint32_t k) {
  if (k < 1 || k > memory.RecordCount()) return false;
  const std::uint8_t type = memory.Record(k)[record::kType];
  return type == kRecordPicture || type == kRecordClipFirst;
}

void ClearRecord(CameraMemory& memory, std::uint32_t k) {
  std::memset(memory.Record(k), 0, kRecordBytes);
}

}  // namespace

bool TakePlaceholderPicture(CameraMemory& memory) {
  const std::uint32_t dataBlocks = BlocksFor(kPlaceholderScanBytes);
  if (!memory.HasRoomFor(dataBlocks + kPictureThumbnailReserve, 1)) return false;

  const std::uint32_t start = memory.NextFreeBlock();
  const std::uint32_t thumb = start + dataBlocks;
  const std::size_t bytes = std::size_t{dataBlocks + kPictureThumbnailReserve} * kBlockBytes;
  std::uint8_t* data = memory.Span(std::size_t{start} * kBlockBytes, bytes);
  std::memset(data, 0, bytes);
  for (std::uint32_t i = 0; i < kPlaceholderScanBytes; ++i)
    data[i] = kFlatMcuPair[i % sizeof kFlatMcuPair];
  // The thumbnail's samples are signed: all zero is mid grey with no colour.

  std::uint8_t rec[kRecordBytes] = {};
  rec[record::kType] = kRecordPicture;
  StoreLe16(rec + record::kStartBlock, start);
  StoreLe16(rec + record::kThumbBlock, thumb);
  StoreLe16(rec + record::kBlockCount, dataBlocks);
  rec[record::kQuantIndex] = 0;
  rec[record::kWidthUnits] = kPlaceholderWidthUnits;
  rec[record::kHeightUnits] = kPlaceholderHeightUnits;
  StoreLe24(rec + record::kDataLength, kPlaceholderScanBytes);
  rec[record::kResolutionCode] = kPlaceholderResolutionCode;
  memory.AppendRecord(rec);
  return true;
}

bool DeleteCameraFile(CameraMemory& memory, std::uint32_t first) {
  if (!IsFileStart(memory, first)) return false;
  const std::uint32_t records = memory.RecordCount();
  const std::uint32_t last = memory.LastRecordOf(first);
  const std::uint32_t removed = last - first + 1;

  // The deleted file spans [from, to); the files behind it end at `end`.
  const std::uint32_t from = LoadLe16(memory.Record(first) + record::kStartBlock);
  const std::uint32_t to = memory.EndBlockOf(last);
  const std::uint32_t end = memory.NextFreeBlock();
  // Only a directory laid out as the camera lays it out is packed; records of any other
  // layout simply leave the directory.
  if (from >= kFirstFileBlock && from <= to && to <= end && end <= memory.FileLimitBlock()) {
    const std::uint32_t gap = to - from;
    std::uint8_t* mem =
        memory.Span(std::size_t{from} * kBlockBytes, std::size_t{end - from} * kBlockBytes) -
        std::size_t{from} * kBlockBytes;
    std::memmove(mem + std::size_t{from} * kBlockBytes, mem + std::size_t{to} * kBlockBytes,
                 std::size_t{end - to} * kBlockBytes);
    std::memset(mem + std::size_t{end - gap} * kBlockBytes, 0, std::size_t{gap} * kBlockBytes);
    for (std::uint32_t k = last + 1; k <= records; ++k) {
      std::uint8_t* rec = memory.Record(k);
      const std::uint32_t start = LoadLe16(rec + record::kStartBlock);
      if (start >= to) StoreLe16(rec + record::kStartBlock, start - gap);
      if (rec[record::kType] == kRecordPicture) {
        const std::uint32_t thumb = LoadLe16(rec + record::kThumbBlock);
        if (thumb >= to) StoreLe16(rec + record::kThumbBlock, thumb - gap);
      }
    }
  }

  for (std::uint32_t k = last + 1; k <= records; ++k)
    std::memcpy(memory.Record(k - removed), memory.Record(k), kRecordBytes);
  // The slots given up, and the old end record, are left blank.
  const std::uint32_t blankTo = records < kMaxDirectoryRecords ? records + 1 : records;
  for (std::uint32_t k = records - removed + 1; k <= blankTo; ++k) ClearRecord(memory, k);
  memory.Record(records - removed + 1)[record::kType] = kRecordEnd;
  return true;
}

void DeleteAllCameraFiles(CameraMemory& memory) {
  const std::uint32_t records = memory.RecordCount();
  const std::uint32_t end = records == 0 ? kFirstFileBlock : memory.NextFreeBlock();
  if (end > kFirstFileBlock && end <= memory.FileLimitBlock()) {
    const std::size_t bytes = std::size_t{end - kFirstFileBlock} * kBlockBytes;
    std::memset(memory.Span(std::size_t{kFirstFileBlock} * kBlockBytes, bytes), 0, bytes);
  }
  const std::uint32_t blankTo = records < kMaxDirectoryRecords ? records + 1 : records;
  for (std::uint32_t k = 1; k <= blankTo; ++k) ClearRecord(memory, k);
  memory.Record(1)[record::kType] = kRecordEnd;
}

}  // namespace kly::sim
