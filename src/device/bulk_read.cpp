/*
 * Runs one bulk read to its end, whether it completes at once, has to be waited for or fails, and
 * forwards read plans to the platform. Each started read goes through begin, an optional wait or
 * cancel, and end.
 */
#include "device/bulk_read.h"

namespace kly {

bool BulkRead(OsHandle handle, std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
              std::uint32_t timeoutMs) {
  // Cleared before any early return, so a failed read reports 0 bytes.
  if (got != nullptr) *got = 0;
  if (handle == kInvalidHandle) return false;
  if (timeoutMs == 0) timeoutMs = kDefaultBulkTimeoutMs;

  Platform& os = Os();
  PendingRead pending{};
  std::uint32_t bytes = 0;
  bool ok = false;
  switch (os.BeginBulkRead(handle, buffer, length, &bytes, &pending)) {
    case ReadStart::kCompleted:
      ok = true;
      break;
    case ReadStart::kPending:
      if (os.WaitBulkRead(&pending, timeoutMs, &bytes) == WaitResult::kSignalled) {
        ok = true;
      } else {
        // The driver must let go of the buffer before it goes out of scope.
        os.CancelBulkRead(handle, &pending);
      }
      break;
    case ReadStart::kFailed:
      break;
  }
  // Reached on every outcome, and after the cancel, because pending is still in use until then.
  os.EndBulkRead(&pending);
  if (ok && got != nullptr) *got = bytes;
  return ok;
}

void PlanBulkReads(OsHandle handle, std::uint32_t units, std::uint32_t unitBytes,
                   std::uint32_t tail) {
  if (handle != kInvalidHandle) Os().PlanBulkReads(handle, units, unitBytes, tail);
}

}  // namespace kly
