// KLY_GetImage: one picture of the camera as a complete JPEG file image.
#include "api/export_frame.h"
#include "api/library_state.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/picture_file.h"

namespace kly {
namespace {

std::int32_t GetImage(std::int32_t fileNumber, MemHandle image) {
  const FileEntry* entry = nullptr;
  const std::int32_t found = FindFileOfKind(fileNumber, kKindPicture, &entry);
  if (found != KLY_OK) return found;
  LoadDirectoryRecord(static_cast<std::uint32_t>(entry->first));
  return BuildPictureFile(image);
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetImage(int32_t fileNumber, KLY_HGLOBAL image) noexcept {
  return kly::CameraExport([&] { return kly::GetImage(fileNumber, image); });
}
