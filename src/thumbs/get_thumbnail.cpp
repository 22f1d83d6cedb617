// KLY_GetThumbnail: the 80 x 60 bitmap of one file, by its kind.
#include "api/directory_record.h"
#include "api/export_frame.h"
#include "api/library_state.h"
#include "api/trace_channel.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/moveable_block.h"
#include "thumbs/clip_thumbnail.h"
#include "thumbs/picture_thumbnail.h"
#include "thumbs/thumbnail_bitmap.h"

namespace kly {
namespace {

// A block too small for the bitmap is refused before anything is read.
bool HoldsBitmap(MemHandle block) {
  BlockLock lock(block);
  return lock.data() != nullptr && lock.size() >= kThumbnailBitmapBytes;
}

std::int32_t GetThumbnail(std::int32_t fileNumber, MemHandle thumbnail) {
  ApiLockGuard lock;
  TraceLine("into - KLY_GetThumbnail %d", fileNumber);
  const std::int32_t opened = OpenConnectionOnDemand();
  if (opened != KLY_OK) return opened;

  // No table, or a number that is none of its files: failed without a trace line.
  const FileEntry* entry = LookupFileEntry(fileNumber);
  if (entry == nullptr) return CloseConnectionAfterFailure(KLY_ERR_FAIL);

  LoadDirectoryRecord(static_cast<std::uint32_t>(entry->first));
  const std::uint8_t type = CurrentRecord()[record::kType];
  const bool picture = entry->kind == kKindPicture;
  // A record that does not match its entry's kind has no thumbnail; nothing is written.
  if (type != (picture ? kRecordPicture : kRecordClipFirst)) {
    TraceLine("return OK - KLY_GetThumbnail %d", fileNumber);
    return KLY_OK;
  }

  // A picture's thumbnail is made in blocks of its own; a clip's frame is decoded into
  // the WorkBuffer, which only KLY_Open provides.
  std::int32_t result = KLY_ERR_FAIL;
  if ((picture || WorkBuffer() != nullptr) && HoldsBitmap(thumbnail)) {
    result = picture ? MakePictureThumbnail(fileNumber, thumbnail)
                     : MakeClipThumbnail(fileNumber, *entry, thumbnail);
  }
  if (result != KLY_OK) {
    CloseConnectionAfterFailure(result);
    TraceLine("return FAIL - KLY_GetThumbnail %d", fileNumber);
    return result;
  }
  TraceLine("return OK - KLY_GetThumbnail %d", fileNumber);
  return KLY_OK;
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetThumbnail(int32_t fileNumber,
                                                     KLY_HGLOBAL thumbnail) noexcept {
  return kly::ExportBoundary([&] { return kly::GetThumbnail(fileNumber, thumbnail); });
}
