/*
 * Holds the library's state object and turns file and record numbers into checked accesses to it.
 * A file number leads through the file table to record numbers, and loading a record copies it
 * into one shared buffer. The next load overwrites that buffer, so a caller must take what it
 * needs from the current record first.
 */
#include "api/library_state.h"

#include <cstring>

#include "kly4qzt/kly4qzt.h"

namespace kly {

LibraryState& Library() {
  static LibraryState state;
  return state;
}

std::uint8_t* WorkBuffer() { return Library().workBuffer.data(); }

void LoadDirectoryRecord(std::uint32_t k) {
  LibraryState& lib = Library();
  // The low 24 bits alone select the record: 0x1000002 loads record 2.
  k &= 0xFFFFFF;
  if (k >= 1 && k <= lib.directoryRecords && lib.directoryBuffer.held()) {
    std::memcpy(lib.currentRecord, lib.directoryBuffer.data() + (k - 1) * kDirectoryRecordBytes,
                kDirectoryRecordBytes);
  } else {
    std::memset(lib.currentRecord, 0, kDirectoryRecordBytes);
  }
}

const std::uint8_t* CurrentRecord() { return Library().currentRecord; }

const FileEntry* LookupFileEntry(std::int32_t fileNumber) {
  LibraryState& lib = Library();
  if (!lib.fileTable.held() || fileNumber < 1 || fileNumber > lib.fileCount) return nullptr;
  // Points into the table itself, so the entry must not be used after the table is released.
  return &lib.fileTable[static_cast<std::size_t>(fileNumber)];
}

std::int32_t FindFileOfKind(std::int32_t fileNumber, std::int32_t kind, const FileEntry** entry) {
  *entry = LookupFileEntry(fileNumber);
  if (*entry == nullptr) return KLY_ERR_FAIL;
  return (*entry)->kind == kind ? KLY_OK : KLY_ERR_WRONG_KIND;
}

void DiscardDirectory() {
  LibraryState& lib = Library();
  lib.directoryBuffer.Release();
  lib.directoryRecords = 0;
  lib.fileTable.Release();
  lib.fileCount = 0;
  lib.directoryOutdated = false;  // no table left to be out of date
}

}  // namespace kly
