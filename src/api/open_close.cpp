// KLY_Open and KLY_Close: the beginning and end of a caller's use of the camera.
#include "api/export_frame.h"
#include "api/library_state.h"
#include "device/device_connection.h"
#include "device/memory_transfer.h"
#include "kly4qzt/kly4qzt.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

constexpr std::uint32_t kSettleMs = 2500;  // the camera settles after the pipe opens

std::int32_t Open() {
  return CameraExport([] {
    Os().Sleep(kSettleMs);
    if (SetIdleMode() != KLY_OK) return KLY_ERR_FAIL;
    CreateCacheFolder();
    ClearCachedList();
    LibraryState& lib = Library();
    lib.workBuffer.Release();
    if (!lib.workBuffer.Allocate(kWorkBufferBytes)) return KLY_ERR_FAIL;
    return KLY_OK;
  });
}

std::int32_t Close() {
  ApiLockGuard lock;
  CloseConnection();
  RemoveCacheFolder();
  ClearCachedList();
  DiscardDirectory();
  Library().workBuffer.Release();
  return KLY_OK;
}

}  // namespace
}  // namespace kly

extern "C" KLY_API int32_t KLY_CALL KLY_Open(void) noexcept {
  return kly::Open();
}

extern "C" KLY_API int32_t KLY_CALL KLY_Close(void) noexcept {
  return kly::ExportBoundary(kly::Close);
}
