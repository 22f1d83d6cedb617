// The FileTable: one entry per file, built by walking the directory records.
#pragma once

#include <cstdint>

#include "api/library_state.h"

namespace kly {

// Walks `recordCount` records (record 1 first) and fills entries 1.. of `table`, which
// has room for reportedFiles + 1 entries. A picture is one record of type 0x00, a clip
// a record of type 0x08 and the 0x80 records behind it. Records of other types where a
// file should begin are skipped, and the walk stops at the last record read, so every
// entry it builds is a real file. Returns the number of entries built.
std::int32_t BuildFileTable(const std::uint8_t* records, std::uint32_t recordCount,
                            std::int32_t reportedFiles, FileEntry* table);

}  // namespace kly
