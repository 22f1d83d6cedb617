/*
 * Keeps the emulated camera's memory as one byte array, with a bitmap of one bit per page beside
 * it. A clear bit promises that the page is all zeros, while a set bit only says that it may hold
 * data. Emptying, loading a dump and comparing follow these marks to skip untouched pages, so a
 * write that leaves its page unmarked would be missed by all three. The directory queries walk
 * records from number 1 to the end record, and room for new files is worked out from the last
 * record.
 */
#include "emulator/camera_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "byte_order.h"

namespace kly::sim {

CameraMemory::CameraMemory() : bytes_(kCameraMemoryBytes, 0) {
  Record(1)[record::kType] = kRecordEnd;
}

CameraMemory::CameraMemory(std::vector<std::uint8_t> rawDump) : bytes_(std::move(rawDump)) {
  bytes_.resize(kCameraMemoryBytes, 0);
  // The dump is not scanned here, so every page has to count as possibly holding data.
  written_.fill(~std::uint64_t{0});
}

CameraMemory CameraMemory::Empty(std::uint8_t configuration) {
  CameraMemory memory;
  // The constructor's end record is wiped before the configuration changes, because RecordOffset
  // moves record 1 with it and the old mark would stay behind as a stray byte.
  memory.Record(1)[record::kType] = 0;
  memory.memoryConfiguration = configuration;
  memory.Record(1)[record::kType] = kRecordEnd;
  return memory;
}

namespace {

// Zero throughout: its first byte is, and every byte equals the one before it.
bool IsZero(const std::uint8_t* p, std::size_t n) {
  // The test for n == 0 also keeps n - 1 from wrapping.
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace

void CameraMemory::Mark(std::size_t page, bool mayHoldData) {
  const std::uint64_t bit = std::uint64_t{1} << page % 64;
  written_[page / 64] = mayHoldData ? written_[page / 64] | bit : written_[page / 64] & ~bit;
}

std::size_t CameraMemory::NextPageWithData(std::size_t page) const {
  while (page < kMemoryPages) {
    // The shift drops the marks of lower pages: from page 70 with bit 9 of word 1 set, rest has
    // bit 3 set and the result is 73.
    const std::uint64_t rest = written_[page / 64] >> page % 64;
    if (rest != 0) return page + static_cast<std::size_t>(std::countr_zero(rest));
    page = (page / 64 + 1) * 64;
  }
  return kMemoryPages;
}

void CameraMemory::MakeEmpty(std::uint8_t configuration) {
  // A vector that was moved from has lost its bytes, so it is built anew; otherwise clearing the
  // marked pages is enough.
  if (bytes_.size() != kCameraMemoryBytes) {
    bytes_.assign(kCameraMemoryBytes, 0);
  } else {
    for (std::size_t page = NextPageWithData(0); page < kMemoryPages;
         page = NextPageWithData(page + 1))
      std::memset(bytes_.data() + page * kMemoryPageBytes, 0, kMemoryPageBytes);
  }
  written_.fill(0);
  memoryConfiguration = configuration;
  Record(1)[record::kType] = kRecordEnd;
}

void CameraMemory::MakeDump(const std::vector<std::uint8_t>& rawDump) {
  MakeDump(rawDump.data(), rawDump.size());
}

void CameraMemory::MakeDump(const std::uint8_t* rawDump, std::size_t size) {
  if (bytes_.size() != kCameraMemoryBytes) {
    bytes_.assign(kCameraMemoryBytes, 0);
    written_.fill(0);
  }
  if (size > kCameraMemoryBytes) size = kCameraMemoryBytes;
  // A dump is mostly empty: its zero pages are neither copied nor marked, and runs of
  // them are found with one comparison each.
  constexpr std::size_t kRunPages = 64;  // one word of marks
  for (std::size_t page = 0; page < kMemoryPages; ++page) {
    const std::size_t at = page * kMemoryPageBytes;
    const std::size_t n = at >= size ? 0 : std::min(kMemoryPageBytes, size - at);
    std::uint8_t* to = bytes_.data() + at;
    const std::size_t run = kRunPages * kMemoryPageBytes;
    // Taking the smaller of size and at keeps the subtraction from wrapping once the dump has
    // ended.
    if (page % kRunPages == 0 && size - std::min(size, at) >= run && IsZero(rawDump + at, run)) {
      for (std::size_t p = NextPageWithData(page); p < page + kRunPages;
           p = NextPageWithData(p + 1))
        std::memset(bytes_.data() + p * kMemoryPageBytes, 0, kMemoryPageBytes);
      written_[page / kRunPages] = 0;
      page += kRunPages - 1;
      continue;
    }
    if (n == 0 || IsZero(rawDump + at, n)) {
      // The old mark decides whether there is anything to clear, so it must be read before Mark
      // resets it.
      if (PageMayHoldData(page)) std::memset(to, 0, kMemoryPageBytes);
      Mark(page, false);
      continue;
    }
    std::memcpy(to, rawDump + at, n);
    // A dump may end inside this page, and the rest could still hold bytes of the previous
    // contents.
    std::memset(to + n, 0, kMemoryPageBytes - n);
    Mark(page, true);
  }
  memoryConfiguration = kPowerOnConfiguration;
}

// Marks the whole range up front, since the caller may write through the pointer. The range is not
// checked against the memory size, and writing outside it would break the promise of the clear
// marks.
std::uint8_t* CameraMemory::Span(std::size_t at, std::size_t n) {
  if (n > 0) {
    for (std::size_t page = at / kMemoryPageBytes; page <= (at + n - 1) / kMemoryPageBytes; ++page)
      Mark(page, true);
  }
  return bytes_.data() + at;
}

bool CameraMemory::SameBytes(const CameraMemory& other) const {
  if (bytes_.size() != kCameraMemoryBytes || other.bytes_.size() != kCameraMemoryBytes)
    return bytes_ == other.bytes_;
  for (std::size_t page = 0; page < kMemoryPages; ++page) {
    // Jumps to the next page marked in either memory; pages unmarked in both are zero in both.
    page = std::min(NextPageWithData(page), other.NextPageWithData(page));
    if (page == kMemoryPages) break;
    const std::size_t at = page * kMemoryPageBytes;
    if (std::memcmp(bytes_.data() + at, other.bytes_.data() + at, kMemoryPageBytes) != 0)
      return false;
  }
  return true;
}

// Records count from 1 and grow downwards by 256 bytes: in configuration 4 record 1 lies at
// 0xFFFF00 and record 2 at 0xFFFE00.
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
  // The new record overwrote the end record, so another is set below it; a full directory has none
  // and RecordCount stops at the limit.
  if (k < kMaxDirectoryRecords) Record(k + 1)[record::kType] = kRecordEnd;
  return true;
}

// Looks at the last record alone, so it relies on files lying in memory in directory order.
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

// A clip's first record at 2 followed by continuation records 3 and 4 gives 4; any other record
// gives itself.
std::uint32_t CameraMemory::LastRecordOf(std::uint32_t first) const {
  const std::uint32_t records = RecordCount();
  std::uint32_t last = first;
  if (first <= records && Record(first)[record::kType] == kRecordClipFirst) {
    while (last < records && Record(last + 1)[record::kType] == kRecordClipMore) ++last;
  }
  return last;
}

bool CameraMemory::HasRoomFor(std::uint32_t blocks, std::uint32_t records) const {
  // The end is exclusive, so it may equal the limit, and 64 bits keep a huge request from
  // wrapping.
  const std::uint64_t end = std::uint64_t{NextFreeBlock()} + blocks;
  return end <= FileLimitBlock() && RecordCount() + std::uint64_t{records} <= kMaxDirectoryRecords;
}

std::size_t CameraMemory::DirectoryFloor() const { return RecordOffset(kMaxDirectoryRecords); }

}  // namespace kly::sim
