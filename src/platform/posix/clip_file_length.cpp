// kly::host::ClipFileLength: the clip's AVI length for callers who list files before
// downloading them (a file manager shows every size), so that a listing costs no clip
// transfer. Under the ApiLock like every export, since it reads the library's tables.
#include "api/export_frame.h"
#include "avi/clip_export.h"
#include "kly4qzt/host.h"

namespace kly::host {

KLY_API bool ClipFileLength(int32_t fileNumber, uint64_t* length) noexcept {
  if (length == nullptr) return false;
  try {
    ApiLockGuard lock;
    return kly::ClipFileLength(fileNumber, length);
  } catch (...) {
    return false;
  }
}

}  // namespace kly::host
