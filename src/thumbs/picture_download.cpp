// KLY_GetImage: one picture of the camera as a complete JPEG file image.
#include "api/export_frame.h"
#include "api/library_state.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/picture_file.h"

namespace kly {
namespace {

std::int32_t GetImage(std::int32_t fileNumber, MemHandle image) {
  ApiLockGuard lock;
  return WithCamera([&]() -> std::int32_t {
    // No table, or a number that is none of its files.
    const FileEntry* entry = LookupFileEntry(fileNumber);
    if (entry == nullptr) return KLY_ERR_FAIL;
    if (entry->kind != kKindPicture) return KLY_ERR_WRONG_KIND;
    LoadDirectoryRecord(static_cast<std::uint32_t>(entry->first));
    return BuildPictureFile(image);
  });
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_GetImage(int32_t fileNumber, KLY_HGLOBAL image) noexcept {
  return kly::ExportBoundary([&] { return kly::GetImage(fileNumber, image); });
}
