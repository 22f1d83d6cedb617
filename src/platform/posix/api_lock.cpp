// The system-wide lock on the host: an flock on a file in the user's private runtime
// folder serialises processes (the kernel drops it when a holder dies), an in-process
// mutex serialises the threads of one process, which share the file's lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "kly4qzt/host.h"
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
  // The file is opened as the library loads: a program started with stdout closed would
  // otherwise write its output into it. Never one of the three standard descriptors.
  if (s.fd >= 0 && s.fd <= 2) {
    const int high = fcntl(s.fd, F_DUPFD_CLOEXEC, 3);
    close(s.fd);
    s.fd = high;
  }
  s.owner = getpid();
}

// Told once a wait for another process's call has lasted this long.
constexpr int kNoticeAfterMs = 1000;
constexpr int kLookAgainMs = 10;

std::atomic<void (*)()> lockWaitNotice{nullptr};

// False when another process holds the lock (or flock failed: the blocking wait then
// decides).
bool TryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void WaitForLock(int fd) {
  // A second of looking again, so that the caller can be told what it waits for; then
  // the wait without a time limit.
  for (int waited = 0; waited < kNoticeAfterMs; waited += kLookAgainMs) {
    if (TryLock(fd)) return;
    if (errno != EWOULDBLOCK) break;
    timespec pause{0, kLookAgainMs * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  if (TryLock(fd)) return;
  if (void (*notice)() = lockWaitNotice.load(); notice != nullptr) notice();
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

namespace host {
void SetApiLockWaitNotice(void (*notice)()) noexcept { lockWaitNotice.store(notice); }
}  // namespace host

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
  if (s.fd >= 0 && !TryLock(s.fd)) WaitForLock(s.fd);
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
