// An exclusive lock on a file that klycam replaces by renaming a new file over it (a
// camera image, the record of downloads). The lock is flock on the file itself, so
// nothing is left beside it; a run that got the lock on a file already replaced by the
// run before it opens the new file and locks again. Other runs wait a bounded time.
#pragma once

#include <string>

namespace klycam {

class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Locks `path`, waiting up to `waitSeconds` for another run to let go; with `create`
  // an empty file is made when there is none. False with the reason (the system's, or
  // that another run holds it), which does not name the file.
  bool Lock(const std::string& path, double waitSeconds, bool create, std::string* error);
  void Unlock();
  // The locked file, open for reading.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// How long a run waits for the lock: KLYCAM_LOCK_WAIT seconds, 30 when unset.
double LockWaitSeconds();
// False, with a message naming the variable, when KLYCAM_LOCK_WAIT is set to anything
// but seconds from 0 to 1000000 (at most three decimals).
bool CheckLockWaitSetting(std::string* error);
// "30", "0.5": seconds as the messages show them.
std::string FormatSeconds(double seconds);

}  // namespace klycam
