/*
 * Replaces the library's wait with a counter while `installed` is set, and sends the driver's own
 * waits by the same flag, so both add to one total.
 */
#include "driver_clock.h"

#include <gphoto2/gphoto2-port-log.h>

#include <chrono>
#include <thread>

#include "kly4qzt/host.h"
#include "test_variables.h"

namespace kly::gphoto2 {
namespace {

bool installed = false;
std::uint64_t total = 0;

void Count(std::uint32_t milliseconds, void*) {
  total += milliseconds;
  gp_log(GP_LOG_DEBUG, "kly4qzt", "wait of %u ms counted, not slept (virtual clock, %llu ms in all)",
         milliseconds, static_cast<unsigned long long>(total));
}

}  // namespace

void InstallDriverClock() {
  if (installed || !VirtualClockWanted()) return;
  installed = true;
  total = 0;
  KLY_HostSetWait(&Count, nullptr);
}

void RemoveDriverClock() {
  // Without an installation the library's wait hook is left alone, so an extra call is harmless.
  if (!installed) return;
  KLY_HostSetWait(nullptr, nullptr);
  installed = false;
}

void DriverWait(std::uint32_t milliseconds) {
  if (installed) {
    Count(milliseconds, nullptr);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace kly::gphoto2
