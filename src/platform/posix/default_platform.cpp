#include <cerrno>
#include <ctime>

#include "platform/posix/posix_platform.h"

namespace kly {

Platform& DefaultPlatform() {
  static posix::PosixPlatform platform;
  return platform;
}

namespace posix {

void PosixPlatform::Sleep(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace posix
}  // namespace kly
