// Arbitrary directory memory and counts: KLY_GetStorageMediaInfo, then KLY_GetFileInfo
// for every entry it reports and one past either end, must give result codes and
// bounded tables, never a crash or a read outside a buffer, and leave no file behind.
// Every answer is held against a model of the table worked out from the records as they
// lie in the camera (file_table_model.h): the file count, the memory used, and for each
// file its kind, size, dimensions and resolution class.
//
// Input: 4 bytes of parameters, then the records from record 1 downwards.
//   0: the file count the camera reports
//   1, 2 (low 3 bits): the record count it reports, at most two past the records given:
//      the records behind those given read as zero (pictures), and each record costs a
//      memory transfer, so a count far past the input would cost what the input is not
//   3: bit 0 memory configuration 4 (else 3); bit 1 an end record behind those given;
//      bit 2 compact records (FuzzCamera::LayCompactRecords), up to 1,024 of them
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file_table_model.h"
#include "fuzz_camera.h"
#include "kly4qzt/kly4qzt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzCamera fuzz;
  if (size < 4) return 0;
  fuzz.Clear();
  const std::uint8_t files = data[0];
  const std::uint32_t records = data[1] | ((data[2] & 7u) << 8);
  const bool configuration4 = (data[3] & 1) != 0;
  const bool ended = (data[3] & 2) != 0;
  const bool compact = (data[3] & 4) != 0;
  const std::uint32_t laid = compact ? fuzz.LayCompactRecords(configuration4, data + 4, size - 4)
                                     : fuzz.LayRecords(configuration4, data + 4, size - 4);
  if (ended) {
    static constexpr std::uint8_t kEnd[1] = {kly::kRecordEnd};
    fuzz.Lay(fuzz.camera().memory().RecordOffset(laid + 1), kEnd, 1);
  }
  const auto reported = static_cast<std::uint16_t>(records < laid + 2 ? records : laid + 2);
  fuzz.camera().reportedFileCount = files;
  fuzz.camera().reportedRecordCount = reported;
  const kly::fuzz::FileTableModel model = kly::fuzz::ModelFileTable(fuzz.camera(), files, reported);

  StorageMediaInfo media{};
  if (KLY_GetStorageMediaInfo(&media) == KLY_OK) {
    KLY_FUZZ_CHECK(media.fileCount == static_cast<std::int32_t>(model.files.size()));
    KLY_FUZZ_CHECK(media.usedBytes == model.usedBytes);
    KLY_FUZZ_CHECK(media.freeBytes + media.usedBytes == 0xD80000);
    for (std::int32_t n = 0; n <= media.fileCount + 1; ++n) {
      FileInfo info;
      const std::int32_t r = KLY_GetFileInfo(n, &info);
      const bool inTable = n >= 1 && n <= media.fileCount;
      KLY_FUZZ_CHECK((r == KLY_OK) == inTable);
      if (inTable) KLY_FUZZ_CHECK(kly::fuzz::MatchesModel(fuzz.camera(), model.files[n - 1], info));
    }
  }
  KLY_Close();
  // No search of the cache folder left open, and the folder gone with its files.
  const kly::fuzz::MemoryFiles& left = fuzz.platform().files();
  KLY_FUZZ_CHECK(left.OpenHandles() == 0 && left.misuses() == 0 && left.Entries() == 0);
  return 0;
}
