/*
 * Replaces real waiting with counting when VirtualClockWanted() asks for it: the installed
 * platform's Sleep only adds to a total, and DriverWait goes through the current platform.
 */
#include "driver_clock.h"

#include <gphoto2/gphoto2-port-log.h>

#include <memory>

#include "platform/delegating_platform.h"
#include "test_variables.h"

namespace kly::gphoto2 {
namespace {

class CountingClock final : public DelegatingPlatform {
 public:
  CountingClock() : DelegatingPlatform(DefaultPlatform()) {}
  void Sleep(std::uint32_t milliseconds) override {
    total_ += milliseconds;
    gp_log(GP_LOG_DEBUG, "kly4qzt",
           "wait of %u ms counted, not slept (virtual clock, %llu ms in all)", milliseconds,
           static_cast<unsigned long long>(total_));
  }

 private:
  std::uint64_t total_ = 0;
};

std::unique_ptr<CountingClock> installed;

}  // namespace

void InstallDriverClock() {
  // A repeated install keeps the clock in place and its running total.
  if (installed != nullptr || !VirtualClockWanted()) return;
  installed = std::make_unique<CountingClock>();
  SetPlatform(installed.get());
}

void RemoveDriverClock() {
  if (installed == nullptr) return;
  // Detach before destroying: SetPlatform was given a raw pointer, which reset() would leave
  // dangling.
  SetPlatform(nullptr);
  installed.reset();
}

void DriverWait(std::uint32_t milliseconds) { Os().Sleep(milliseconds); }

}  // namespace kly::gphoto2
