// The library-wide state. One instance; touched only while the ApiLock is held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/directory_record.h"
#include "platform/moveable_block.h"

namespace kly {

inline constexpr std::size_t kWorkBufferBytes = 0xE00000;

inline constexpr std::int32_t kKindPicture = 1;
inline constexpr std::int32_t kKindClip = 2;

// One file of the camera: its kind and the numbers (from 1) of its first and last
// directory records.
struct FileEntry {
  std::int32_t kind;
  std::int32_t first;
  std::int32_t last;
};

struct LibraryState {
  OwnedBlock workBuffer;       // from KLY_Open to KLY_Close or the next KLY_Open
  OwnedBlock directoryBuffer;  // the records read, record 1 first
  std::uint32_t directoryRecords = 0;
  std::uint8_t currentRecord[kDirectoryRecordBytes] = {};
  HeapArray<FileEntry> fileTable;  // entries 1..fileCount; entry 0 unused
  std::int32_t fileCount = 0;
  // Set when a delete or a snap was sent (carried out or not, the camera may have moved
  // its files) and cleared by the next directory read: until then the table may name
  // other data than the camera holds, so the thumbnail cache neither serves nor stores.
  bool directoryOutdated = false;
};

LibraryState& Library();

// The WorkBuffer's address, or null when no KLY_Open has provided one.
std::uint8_t* WorkBuffer();

// Copies directory record k (from 1) into the current record. Numbers outside the
// records read leave a record of zeros, never a read outside the buffer.
void LoadDirectoryRecord(std::uint32_t k);
const std::uint8_t* CurrentRecord();

// The entry of a file number, or null when there is no table or the number is not
// one of its files.
const FileEntry* LookupFileEntry(std::int32_t fileNumber);

// The entry of a file number that a call needing `kind` may use: KLY_ERR_FAIL when there
// is no such file, KLY_ERR_WRONG_KIND when it is of the other kind.
std::int32_t FindFileOfKind(std::int32_t fileNumber, std::int32_t kind, const FileEntry** entry);

// Drops the DirectoryBuffer and the FileTable.
void DiscardDirectory();

}  // namespace kly
