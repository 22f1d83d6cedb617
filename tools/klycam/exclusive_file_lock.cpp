#include "exclusive_file_lock.h"

#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace klycam {

namespace {
constexpr double kDefaultWaitSeconds = 30;
}  // namespace

double LockWaitSeconds() {
  const char* text = std::getenv("KLYCAM_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return kDefaultWaitSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return *end == '\0' && seconds >= 0 ? seconds : kDefaultWaitSeconds;
}

ExclusiveFileLock::~ExclusiveFileLock() { Unlock(); }

#if defined(_WIN32)

// The Windows build has no camera image files and no other writer to wait for.
bool ExclusiveFileLock::Lock(const std::string&, double, bool, std::string*) { return true; }
void ExclusiveFileLock::Unlock() {}

#else

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(20);
}  // namespace

bool ExclusiveFileLock::Lock(const std::string& path, double waitSeconds, bool create,
                             std::string* error) {
  Unlock();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  for (;;) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    fd_ = open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return false;
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = std::strerror(errno);
        Unlock();
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        *error = "in use by another klycam run; gave up after " +
                 std::to_string(static_cast<long>(waitSeconds)) +
                 " s (KLYCAM_LOCK_WAIT sets the wait)";
        Unlock();
        return false;
      }
      std::this_thread::sleep_for(kRetryPause);
    }
    // Still the file under that name? The run before may have put a new one there.
    struct stat held {
    }, named{};
    if (fstat(fd_, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return true;
    close(fd_);
    fd_ = -1;
  }
}

void ExclusiveFileLock::Unlock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the flock
  fd_ = -1;
}

#endif

}  // namespace klycam
