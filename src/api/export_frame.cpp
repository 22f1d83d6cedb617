#include "api/export_frame.h"

#include "device/device_connection.h"
#include "platform/platform.h"

namespace kly {

ApiLockGuard::ApiLockGuard() { Os().AcquireApiLock(); }
ApiLockGuard::~ApiLockGuard() { Os().ReleaseApiLock(); }

void OnLibraryLoad() { Os().CreateApiLock(kApiLockName); }
void OnLibraryUnload() { Os().CloseApiLock(); }

std::int32_t OpenConnectionOnDemand() {
  if (ConnectionOpen()) return KLY_OK;
  return OpenConnection();
}

std::int32_t CloseConnectionAfterFailure(std::int32_t result) {
  if (result != KLY_OK) CloseConnection();
  return result;
}

}  // namespace kly

#if !defined(_WIN32)
// The host has no DllMain: the lock is made when the shared object (or the program
// that links the static library) is loaded.
namespace {
struct LoadHooks {
  LoadHooks() { kly::OnLibraryLoad(); }
  ~LoadHooks() { kly::OnLibraryUnload(); }
} loadHooks;
}  // namespace
#endif
