// The system-wide lock on the host: an flock on a file in the user's private runtime
// folder serialises processes (the kernel drops it when a holder dies), an in-process
// mutex serialises the threads of one process, which share the file's lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

struct ApiLockState {
  std::mutex threads;
  int fd = -1;
  pid_t owner = 0;  // the process that opened fd; a forked child opens its own
  std::string name;
};

ApiLockState& LockState();

// A forked child has one thread, so the mutex it inherited (perhaps held by a thread
// of the parent) is made anew.
void ResetInChild() { new (&LockState().threads) std::mutex(); }

ApiLockState& LockState() {
  static ApiLockState state;
  static const bool registered = (pthread_atfork(nullptr, nullptr, ResetInChild), true);
  (void)registered;
  return state;
}

void OpenLockFile(ApiLockState& s) {
  const std::string folder = posix::RuntimeDirectory();
  if (folder.empty() || !posix::EnsurePrivateDirectory(folder)) return;
  const std::string path = folder + "/" + s.name;
  s.fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  s.owner = getpid();
}

}  // namespace

void SystemPlatform::CreateApiLock(const char* name) {
  ApiLockState& s = LockState();
  s.name = name;
  if (s.fd < 0) OpenLockFile(s);
}

void SystemPlatform::AcquireApiLock() {
  ApiLockState& s = LockState();
  s.threads.lock();
  // An flock belongs to the open file, which a forked child shares with its parent:
  // the child needs a file of its own to be kept out.
  if (s.fd >= 0 && s.owner != getpid()) {
    close(s.fd);
    s.fd = -1;
  }
  // A lock file that could not be made at load (no private folder yet) is tried again;
  // without one, calls are serialised within the process only.
  if (s.fd < 0 && !s.name.empty()) OpenLockFile(s);
  if (s.fd >= 0) {
    while (flock(s.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void SystemPlatform::ReleaseApiLock() {
  ApiLockState& s = LockState();
  if (s.fd >= 0) flock(s.fd, LOCK_UN);
  s.threads.unlock();
}

void SystemPlatform::CloseApiLock() {
  ApiLockState& s = LockState();
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

}  // namespace kly
