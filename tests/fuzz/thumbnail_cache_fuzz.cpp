// Snaps, deletes, directory reads and thumbnails in any order, through the thumbnail
// cache, on the sample camera. The camera renumbers its files behind a delete and adds
// one behind a snap, so a file number names another file after either: a thumbnail
// delivered while the table is the camera's (no delete or snap since the last
// directory read) must be the one of the file the table names now, as a clean run
// makes it for that file, and never one the cache kept for the number's earlier file.
// A number outside the table never delivers one. Every picture taken has records like
// the others' but a thumbnail of its own (the k-th of an input stored as all k), so that
// a picture in an earlier one's place, under an equal record, shows.
//
// Input: one byte per call, at most kMostCalls. The low 2 bits: 0 KLY_GetStorageMediaInfo,
// 1 KLY_GetThumbnail, 2 KLY_DeleteFile, 3 KLY_Snap; the other 6 bits pick the file
// number, from 0 to one past the last file of the table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "api/directory_record.h"
#include "api/library_state.h"
#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "fuzz_camera.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "support/camera_fixture.h"

namespace {

constexpr std::size_t kMostCalls = 48;
constexpr std::size_t kBitmapBytes = KLY_THUMBNAIL_SIZE;

// What a file's thumbnail follows from, wherever the camera moved the file: its records
// but for their places, and the bytes its thumbnail is made of (a picture's stored
// samples, a clip's first frame).
std::uint64_t FileKey(const kly::sim::CameraMemory& memory, std::uint32_t first,
                      std::uint32_t last) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const std::vector<std::uint8_t>& bytes = memory.bytes();
  for (std::uint32_t k = first; k <= last; ++k) {
    std::uint8_t rec[kly::sim::kRecordBytes];
    std::memcpy(rec, memory.Record(k), sizeof rec);
    std::memset(rec + kly::record::kStartBlock, 0, 4);  // start and thumbnail blocks
    mix(rec, sizeof rec);
  }
  const std::uint8_t* rec = memory.Record(first);
  std::size_t at = 0;
  std::size_t n = 0;
  if (rec[kly::record::kType] == kly::kRecordPicture) {
    at = std::size_t{kly::LoadLe16(rec + kly::record::kThumbBlock)} * kly::kBlockBytes;
    n = std::size_t{4} * rec[kly::record::kWidthUnits] * rec[kly::record::kHeightUnits] * 2;
  } else {
    at = std::size_t{kly::LoadLe16(rec + kly::record::kStartBlock)} * kly::kBlockBytes;
    n = kly::LoadLe24(rec + kly::record::kFrameLengths);
  }
  if (at < bytes.size()) mix(bytes.data() + at, std::min(n, bytes.size() - at));
  return h;
}

// The pictures the camera takes: the k-th since `taken` was reset has thumbnail samples
// all k.
std::uint8_t taken = 0;
bool TakePicture(kly::sim::CameraMemory& memory) {
  if (!kly::sim::TakePlaceholderPicture(memory)) return false;
  const std::uint8_t* rec = memory.Record(memory.RecordCount());
  const std::size_t at =
      std::size_t{kly::LoadLe16(rec + kly::record::kThumbBlock)} * kly::kBlockBytes;
  std::memset(memory.Span(at, kly::sim::kPlaceholderThumbnailBytes), ++taken,
              kly::sim::kPlaceholderThumbnailBytes);
  return true;
}

std::vector<std::uint8_t> Thumbnail(std::int32_t n, std::int32_t* result) {
  KLY_HGLOBAL block = KLY_HostAlloc(kBitmapBytes);
  KLY_FUZZ_CHECK(block != nullptr);
  *result = KLY_GetThumbnail(n, block);
  const auto* p = static_cast<const std::uint8_t*>(KLY_HostLock(block));
  std::vector<std::uint8_t> bitmap(p, p + kBitmapBytes);
  KLY_HostUnlock(block);
  KLY_HostFree(block);
  return bitmap;
}

std::uint64_t KeyOfEntry(const kly::sim::CameraMemory& memory, std::int32_t n) {
  const kly::FileEntry* e = kly::LookupFileEntry(n);
  KLY_FUZZ_CHECK(e != nullptr);
  return FileKey(memory, static_cast<std::uint32_t>(e->first), static_cast<std::uint32_t>(e->last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kly::fuzz::FuzzCamera fuzz;
  static const kly::sim::CameraMemory& sample = kly::test::SampleCameraMemory();
  // Where the sample keeps its directory and files: laid again for every input.
  static const std::vector<std::pair<std::size_t, std::size_t>> sampleSpans = [] {
    const std::uint32_t records = sample.RecordCount();
    const std::size_t top = sample.RecordOffset(1) + kly::sim::kRecordBytes;
    const std::size_t bottom = sample.RecordOffset(records + 1);
    const std::size_t files = std::size_t{sample.NextFreeBlock()} * kly::kBlockBytes;
    return std::vector<std::pair<std::size_t, std::size_t>>{
        {kly::kFileMemoryStart, files - kly::kFileMemoryStart}, {bottom, top - bottom}};
  }();
  const auto layTheSample = [] {
    fuzz.Clear();
    fuzz.camera().pictureMaker = TakePicture;
    taken = 0;
    fuzz.camera().memory().memoryConfiguration = sample.memoryConfiguration;
    fuzz.camera().Register(0x2705) = sample.memoryConfiguration;
    for (const auto& [at, n] : sampleSpans) fuzz.Lay(at, sample.bytes().data() + at, n);
  };
  // The thumbnails of a clean run, by file: the sample's files, and as many pictures
  // taken as an input can take.
  static const std::map<std::uint64_t, std::vector<std::uint8_t>> made = [&] {
    std::map<std::uint64_t, std::vector<std::uint8_t>> m;
    layTheSample();
    for (std::size_t i = 0; i < kMostCalls; ++i) KLY_FUZZ_CHECK(KLY_Snap() == KLY_OK);
    KLY_FUZZ_CHECK(KLY_Open() == KLY_OK);
    StorageMediaInfo media{};
    KLY_FUZZ_CHECK(KLY_GetStorageMediaInfo(&media) == KLY_OK);
    for (std::int32_t n = 1; n <= media.fileCount; ++n) {
      std::int32_t r = 0;
      const std::vector<std::uint8_t> bitmap = Thumbnail(n, &r);
      KLY_FUZZ_CHECK(r == KLY_OK);
      m[KeyOfEntry(fuzz.camera().memory(), n)] = bitmap;
    }
    KLY_Close();
    return m;
  }();

  layTheSample();
  KLY_FUZZ_CHECK(KLY_Open() == KLY_OK);
  StorageMediaInfo media{};
  KLY_FUZZ_CHECK(KLY_GetStorageMediaInfo(&media) == KLY_OK);
  std::int32_t files = media.fileCount;  // of the library's table
  bool current = true;                   // the table is the camera's
  for (std::size_t i = 0; i < size && i < kMostCalls; ++i) {
    const std::int32_t n = (data[i] >> 2) % (files + 2);
    switch (data[i] & 3) {
      case 0:
        if (KLY_GetStorageMediaInfo(&media) == KLY_OK) {
          files = media.fileCount;
          current = true;
        }
        break;
      case 1: {
        std::int32_t r = 0;
        const std::vector<std::uint8_t> bitmap = Thumbnail(n, &r);
        if (r != KLY_OK) break;
        KLY_FUZZ_CHECK(n >= 1 && n <= files);
        if (!current) break;
        const auto it = made.find(KeyOfEntry(fuzz.camera().memory(), n));
        KLY_FUZZ_CHECK(it != made.end() && bitmap == it->second);
        break;
      }
      case 2:
        KLY_DeleteFile(n);
        current = false;
        break;
      default:
        KLY_Snap();
        current = false;
        break;
    }
  }
  KLY_Close();
  KLY_FUZZ_CHECK(fuzz.platform().files().OpenHandles() == 0 &&
                 fuzz.platform().files().Entries() == 0);
  return 0;
}
