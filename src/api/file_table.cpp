/*
 * Turns a run of directory records into a table of files in one forward pass, where a picture
 * takes one record and a clip takes its first record plus the continuation records right behind
 * it.
 */
#include "api/file_table.h"

#include "api/directory_record.h"

namespace kly {

std::int32_t BuildFileTable(const std::uint8_t* records, std::uint32_t recordCount,
                            std::int32_t reportedFiles, FileEntry* table) {
  auto type = [&](std::uint32_t f) { return records[(f - 1) * kDirectoryRecordBytes + record::kType]; };
  std::int32_t built = 0;
  std::uint32_t f = 1;
  while (built < reportedFiles && f <= recordCount) {
    const std::uint8_t t = type(f);
    if (t == kRecordPicture) {
      // Entries start at index 1, so the table needs room for reportedFiles + 1.
      table[++built] = FileEntry{kKindPicture, static_cast<std::int32_t>(f),
                                 static_cast<std::int32_t>(f)};
      ++f;
    } else if (t == kRecordClipFirst) {
      // With a clip start at record 3 and continuations at 4 and 5, f stops at 6 and the entry
      // spans 3 to 5.
      const std::uint32_t first = f++;
      while (f <= recordCount && type(f) == kRecordClipMore) ++f;
      table[++built] = FileEntry{kKindClip, static_cast<std::int32_t>(first),
                                 static_cast<std::int32_t>(f - 1)};
    } else {
      ++f;  // not the start of a file
    }
  }
  return built;
}

}  // namespace kly
