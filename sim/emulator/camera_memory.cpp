#include "emulator/camera_memory.h"

#include <cstring>
#include <utility>

#include "byte_order.h"

namespace kly::sim {

CameraMemory::CameraMemory() : bytes_(kCameraMemoryBytes, 0) {
  Record(1)[record::kType] = kRecordEnd;
}

CameraMemory::CameraMemory(std::vector<std::uint8_t> rawDump) : bytes_(std::move(rawDump)) {
  bytes_.resize(kCameraMemoryBytes, 0);
}

CameraMemory CameraMemory::Empty(std::uint8_t configuration) {
  CameraMemory memory;
  memory.Record(1)[record::kType] = 0;
  memory.memoryConfiguration = configuration;
  memory.Record(1)[record::kType] = kRecordEnd;
  return memory;
}

void CameraMemory::MakeEmpty(std::uint8_t configuration) {
  bytes_.assign(kCameraMemoryBytes, 0);
  memoryConfiguration = configuration;
  Record(1)[record::kType] = kRecordEnd;
}

void CameraMemory::MakeDump(const std::vector<std::uint8_t>& rawDump) {
  bytes_.assign(rawDump.begin(), rawDump.end());
  bytes_.resize(kCameraMemoryBytes, 0);
  memoryConfiguration = kPowerOnConfiguration;
}

std::size_t CameraMemory::RecordOffset(std::uint32_t k) const {
  const std::size_t topWord = memoryConfiguration == 4 ? 0x7FFF80 : 0x3FFF80;
  return (topWord - 128 * static_cast<std::size_t>(k - 1)) * 2;
}

std::uint32_t CameraMemory::RecordCount() const {
  std::uint32_t n = 0;
  while (n < kMaxDirectoryRecords && Record(n + 1)[record::kType] != kRecordEnd) ++n;
  return n;
}

std::uint32_t CameraMemory::FileCount() const {
  std::uint32_t files = 0;
  const std::uint32_t records = RecordCount();
  for (std::uint32_t k = 1; k <= records; ++k) {
    const std::uint8_t type = Record(k)[record::kType];
    if (type == kRecordPicture || type == kRecordClipFirst) ++files;
  }
  return files;
}

bool CameraMemory::AppendRecord(const std::uint8_t (&rec)[kRecordBytes]) {
  const std::uint32_t k = RecordCount() + 1;
  if (k > kMaxDirectoryRecords) return false;
  std::memcpy(Record(k), rec, kRecordBytes);
  if (k < kMaxDirectoryRecords) Record(k + 1)[record::kType] = kRecordEnd;
  return true;
}

std::uint32_t CameraMemory::NextFreeBlock() const {
  const std::uint32_t records = RecordCount();
  if (records == 0) return kFirstFileBlock;
  return EndBlockOf(records);
}

std::uint32_t CameraMemory::EndBlockOf(std::uint32_t k) const {
  const std::uint8_t* rec = Record(k);
  std::uint32_t end = LoadLe16(rec + record::kStartBlock) + LoadLe16(rec + record::kBlockCount);
  if (rec[record::kType] == kRecordPicture) end += kPictureThumbnailReserve;
  return end;
}

std::uint32_t CameraMemory::LastRecordOf(std::uint32_t first) const {
  const std::uint32_t records = RecordCount();
  std::uint32_t last = first;
  if (first <= records && Record(first)[record::kType] == kRecordClipFirst) {
    while (last < records && Record(last + 1)[record::kType] == kRecordClipMore) ++last;
  }
  return last;
}

bool CameraMemory::HasRoomFor(std::uint32_t blocks, std::uint32_t records) const {
  const std::uint64_t end = std::uint64_t{NextFreeBlock()} + blocks;
  return end <= FileLimitBlock() && RecordCount() + std::uint64_t{records} <= kMaxDirectoryRecords;
}

std::size_t CameraMemory::DirectoryFloor() const { return RecordOffset(kMaxDirectoryRecords); }

}  // namespace kly::sim
