// What every export has in common: the ApiLock around the whole call, the connection
// opened on demand, and the one way out after a failure (close the connection so that
// the next call starts again from discovery).
#pragma once

#include <cstdint>
#include <new>

#include "kly4qzt/kly4qzt.h"

namespace kly {

inline constexpr char kApiLockName[] = "KAPI4QZTMUTEXLOCKOUT";

// Holds the ApiLock for a scope. The wait has no time limit; a lock abandoned by a
// holder that died is simply taken over.
class ApiLockGuard {
 public:
  ApiLockGuard();
  ~ApiLockGuard();
  ApiLockGuard(const ApiLockGuard&) = delete;
  ApiLockGuard& operator=(const ApiLockGuard&) = delete;
};

// Load and unload of the library.
void OnLibraryLoad();
void OnLibraryUnload();

// Steps 3 to 5 of the frame, with the lock already held: opens the connection when it
// is closed, runs `work`, and closes the connection when `work` fails. `work` returns
// a result code.
std::int32_t OpenConnectionOnDemand();
std::int32_t CloseConnectionAfterFailure(std::int32_t result);

template <typename Work>
std::int32_t WithCamera(Work&& work) {
  const std::int32_t opened = OpenConnectionOnDemand();
  if (opened != KLY_OK) return opened;
  return CloseConnectionAfterFailure(work());
}

// The boundary of an export: nothing thrown below it (memory exhausted in the standard
// library, say) leaves the library; it becomes KLY_ERR_FAIL with the connection closed.
// The body's own lock is gone once it has unwound, so the close takes the lock again.
template <typename Body>
std::int32_t ExportBoundary(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ApiLockGuard lock;
    return CloseConnectionAfterFailure(KLY_ERR_FAIL);
  }
}

// The whole frame of an export that needs the camera and sends no trace lines.
template <typename Work>
std::int32_t CameraExport(Work&& work) noexcept {
  return ExportBoundary([&] {
    ApiLockGuard lock;
    return WithCamera(work);
  });
}

}  // namespace kly
