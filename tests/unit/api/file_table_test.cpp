// The walk from directory records to FileTable entries.
#include "api/file_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/directory_record.h"

namespace kly {
namespace {

// One directory, given as the type byte of each record, with the file count passed to the walk and
// the entries it should build. Entries read kind, first record, last record, with records numbered
// from 1.
struct WalkCase {
  const char* name;
  std::vector<std::uint8_t> types;
  std::int32_t reported;
  std::vector<FileEntry> expected;  // entries 1..
};

class FileTableWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FileTableWalk, BuildsTheEntriesItCanFill) {
  const WalkCase& c = GetParam();
  std::vector<std::uint8_t> bytes(c.types.size() * kDirectoryRecordBytes, 0);
  // The type is the first byte of a record; the rest stays zero.
  for (std::size_t i = 0; i < c.types.size(); ++i) bytes[i * kDirectoryRecordBytes] = c.types[i];
  // One spare entry behind the table: a walk that overruns would write it.
  std::vector<FileEntry> table(static_cast<std::size_t>(c.reported) + 2, FileEntry{-7, -7, -7});
  // With two files reported the table has four entries: 0 and 3 must keep their -7, and 1 and 2
  // may be filled.
  const std::int32_t built = BuildFileTable(bytes.data(), static_cast<std::uint32_t>(c.types.size()),
                                            c.reported, table.data());
  // Fatal on a mismatch, since comparing entries would then mislead.
  ASSERT_EQ(built, static_cast<std::int32_t>(c.expected.size()));
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(table[i + 1].kind, c.expected[i].kind) << "entry " << i + 1;
    EXPECT_EQ(table[i + 1].first, c.expected[i].first) << "entry " << i + 1;
    EXPECT_EQ(table[i + 1].last, c.expected[i].last) << "entry " << i + 1;
  }
  EXPECT_EQ(table.back().kind, -7);
  EXPECT_EQ(table[0].kind, -7);  // entry 0 is never filled
}

// In StrayTypesSkipped, 0x42 gives no entry, 0x00 is a picture at record 2, 0x80 has no clip to
// continue, and 0x08 is a clip of record 4 alone. The last three cases stop at whichever runs out
// first, records or reported files.
INSTANTIATE_TEST_SUITE_P(
    Walks, FileTableWalk,
    ::testing::Values(
        WalkCase{"TwoPictures", {0x00, 0x00}, 2, {{1, 1, 1}, {1, 2, 2}}},
        WalkCase{"ClipThenPicture", {0x08, 0x80, 0x80, 0x00}, 2, {{2, 1, 3}, {1, 4, 4}}},
        WalkCase{"ClipAsLastFile", {0x00, 0x08, 0x80}, 2, {{1, 1, 1}, {2, 2, 3}}},
        WalkCase{"StrayTypesSkipped", {0x42, 0x00, 0x80, 0x08}, 2, {{1, 2, 2}, {2, 4, 4}}},
        WalkCase{"FewerRecordsThanFiles", {0x00}, 5, {{1, 1, 1}}},
        WalkCase{"NoRecords", {}, 3, {}},
        WalkCase{"MoreRecordsThanFiles", {0x00, 0x00, 0x00}, 2, {{1, 1, 1}, {1, 2, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kly
