/*
 * Supplies the host's single platform object and its sleep.
 */
#include <cerrno>
#include <ctime>

#include "platform/posix/posix_platform.h"

namespace kly {

Platform& DefaultPlatform() {
  // Built on the first call, so other static objects may use it during start-up.
  static SystemPlatform platform;
  return platform;
}

void SystemPlatform::Sleep(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in `left`.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kly
