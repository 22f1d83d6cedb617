// The system-wide lock on the host: an flock on a file in the user's private runtime
// folder serialises processes (the kernel drops it when a holder dies), an in-process
// mutex serialises the threads of one process, which share the file's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly::posix {
namespace {

struct ApiLockState {
  std::mutex threads;
  int fd = -1;
  std::string name;
};

ApiLockState& LockState() {
  static ApiLockState state;
  return state;
}

int OpenLockFile(const std::string& name) {
  const std::string folder = RuntimeDirectory();
  if (folder.empty() || !EnsurePrivateDirectory(folder)) return -1;
  const std::string path = folder + "/" + name;
  return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

void PosixPlatform::CreateApiLock(const char* name) {
  ApiLockState& s = LockState();
  s.name = name;
  if (s.fd < 0) s.fd = OpenLockFile(s.name);
}

void PosixPlatform::AcquireApiLock() {
  ApiLockState& s = LockState();
  s.threads.lock();
  // A lock file that could not be made at load (no private folder yet) is tried again;
  // without one, calls are serialised within the process only.
  if (s.fd < 0 && !s.name.empty()) s.fd = OpenLockFile(s.name);
  if (s.fd >= 0) {
    while (flock(s.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void PosixPlatform::ReleaseApiLock() {
  ApiLockState& s = LockState();
  if (s.fd >= 0) flock(s.fd, LOCK_UN);
  s.threads.unlock();
}

void PosixPlatform::CloseApiLock() {
  ApiLockState& s = LockState();
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

}  // namespace kly::posix
