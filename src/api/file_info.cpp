// KLY_GetFileInfo: the 88-byte description of one file, made from the directory
// records that KLY_GetStorageMediaInfo brought in. Nothing is sent to the camera.
#include <cstdio>
#include <cstring>

#include "api/directory_record.h"
#include "api/export_frame.h"
#include "api/library_state.h"
#include "api/trace_channel.h"
#include "byte_order.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/thumbnail_bitmap.h"

namespace kly {
namespace {

// Offsets of the FileInfo record.
constexpr std::size_t kInfoName = 0;
constexpr std::size_t kInfoNameChars = 12;
// The 12 name characters and their terminator fill offsets 0 to 12, and three bytes of gap put the
// next field on a multiple of four.
constexpr std::size_t kInfoGap = 13;
constexpr std::size_t kInfoKind = 16;
constexpr std::size_t kInfoUnused = 20;
constexpr std::size_t kInfoUnusedFields = 11;
constexpr std::size_t kInfoResolutionClass = 64;
constexpr std::size_t kInfoThumbWidth = 68;
constexpr std::size_t kInfoThumbHeight = 70;
constexpr std::size_t kInfoWidth = 72;
constexpr std::size_t kInfoHeight = 74;
constexpr std::size_t kInfoDeliveredWidth = 76;
constexpr std::size_t kInfoDeliveredHeight = 78;
constexpr std::size_t kInfoThumbnailSize = 80;
constexpr std::size_t kInfoFileSize = 84;

// A picture of resolution code 1 is delivered as 2048 x 1536 by the application.
constexpr std::uint8_t kResolutionCodeLarge = 1;
constexpr std::uint16_t kLargeDeliveredWidth = 2048;
constexpr std::uint16_t kLargeDeliveredHeight = 1536;

// Codes 0, 1 and 2 become 3, 2 and 4. The range check comes before the table is indexed.
std::int32_t ResolutionClass(std::uint8_t code) {
  static constexpr std::int32_t kClasses[4] = {3, 2, 4, 255};
  return code < 4 ? kClasses[code] : 255;  // unknown codes read as the unknown class
}

// File 7 with "jpg" gives "Pict0007.jpg", exactly 12 characters. The copy takes 13 bytes so that
// the terminator goes along, and it ends right where the gap begins.
void FormatName(std::int32_t n, const char* extension, std::uint8_t* out) {
  char name[kInfoNameChars + 1] = {};
  std::snprintf(name, sizeof name, "Pict%04d.%s", n, extension);
  std::memcpy(out + kInfoName, name, kInfoNameChars + 1);
}

std::int32_t GetFileInfo(std::int32_t fileNumber, FileInfo* info) {
  const FileEntry* entry = LookupFileEntry(fileNumber);
  if (entry == nullptr) return KLY_ERR_FAIL;

  // The record is built here first, so a failing return leaves the caller's structure untouched.
  std::uint8_t out[KLY_FILEINFO_SIZE] = {};
  std::uint32_t fileSize = 0;
  const char* extension = nullptr;
  if (entry->kind == kKindPicture) {
    LoadDirectoryRecord(static_cast<std::uint32_t>(entry->last));
    // The stored length counts 16-bit units, so it is doubled to get bytes: 0x1000 becomes 8192.
    fileSize = 2 * LoadLe24(CurrentRecord() + record::kDataLength);
    extension = "jpg";
  } else if (entry->kind == kKindClip) {
    // Sums the blocks of all the clip's records: counts of 10, 10 and 4 give 24 * 256 = 6144
    // bytes. The loop runs backwards because each load replaces the current record, and the fields
    // read below must come from the first one.
    for (std::int32_t r = entry->last; r >= entry->first; --r) {
      LoadDirectoryRecord(static_cast<std::uint32_t>(r));
      fileSize += LoadLe16(CurrentRecord() + record::kBlockCount) * kBlockBytes;
    }
    extension = "avi";  // the first record is current now
  } else {
    return KLY_ERR_FAIL;
  }

  const std::uint8_t* r = CurrentRecord();
  // Sizes are stored in units of 16 pixels, so 80 means 1280.
  const std::uint16_t width = static_cast<std::uint16_t>(r[record::kWidthUnits] * 16);
  const std::uint16_t height = static_cast<std::uint16_t>(r[record::kHeightUnits] * 16);
  const std::uint8_t code = r[record::kResolutionCode];
  const bool large = entry->kind == kKindPicture && code == kResolutionCodeLarge;

  FormatName(fileNumber, extension, out);
  StoreLe32(out + kInfoKind, static_cast<std::uint32_t>(entry->kind));
  // Eleven 4-byte fields from offset 20 end at 64, where the resolution class starts.
  for (std::size_t i = 0; i < kInfoUnusedFields; ++i) StoreLe32(out + kInfoUnused + 4 * i, 0xFFFFFFFFu);
  StoreLe32(out + kInfoResolutionClass, static_cast<std::uint32_t>(ResolutionClass(code)));
  StoreLe16(out + kInfoThumbWidth, kThumbnailWidth);
  StoreLe16(out + kInfoThumbHeight, kThumbnailHeight);
  StoreLe16(out + kInfoWidth, width);
  StoreLe16(out + kInfoHeight, height);
  StoreLe16(out + kInfoDeliveredWidth, large ? kLargeDeliveredWidth : width);
  StoreLe16(out + kInfoDeliveredHeight, large ? kLargeDeliveredHeight : height);
  StoreLe32(out + kInfoThumbnailSize, kThumbnailBitmapBytes);
  StoreLe32(out + kInfoFileSize, fileSize);

  // The three alignment bytes behind the name are the caller's and stay as they are.
  auto* dest = reinterpret_cast<std::uint8_t*>(info);
  std::memcpy(dest, out, kInfoGap);
  std::memcpy(dest + kInfoKind, out + kInfoKind, KLY_FILEINFO_SIZE - kInfoKind);
  return KLY_OK;
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetFileInfo(int32_t fileNumber, FileInfo* info) noexcept {
  // Spells out the frame instead of using CameraExport, because the trace lines must be sent with
  // the lock held but outside the work itself.
  return kly::ExportBoundary([&] {
    kly::ApiLockGuard lock;
    kly::TraceLine("into - KLY_GetFileInfo %d", fileNumber);
    // WithCamera opens a closed connection first, and closes it again when the lookup fails, even
    // though the work only reads records already held.
    const std::int32_t result =
        kly::WithCamera([&] { return kly::GetFileInfo(fileNumber, info); });
    // Sent on success only; after a failure the "into" line has no counterpart.
    if (result == KLY_OK) kly::TraceLine("return - KLY_GetFileInfo %d", fileNumber);
    return result;
  });
}
