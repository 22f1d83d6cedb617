/*
 * Takes an exclusive flock on the file at a path, polling until a deadline, and reads the length
 * of the wait from the environment. Lock opens the file, tries for the lock and then checks that
 * the path still names that file, starting over if not. Between calls fd_ is -1 unless a lock is
 * held, so Unlock can run at any time, the destructor included. CheckLockWaitSetting reports a
 * malformed setting, while LockWaitSeconds falls back to the default without a message. On
 * Windows, Lock succeeds at once and locks nothing.
 */
#include "exclusive_file_lock.h"

#include <cmath>
#include <cstdio>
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
constexpr long kLongestWaitSeconds = 1000000;

// Seconds as people write them: digits, a point and up to three decimals; nothing else
// (no sign, exponent, "inf" or spaces).
bool ParseSeconds(const std::string& text, double* seconds) {
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Seven digits are enough for the largest value allowed. A digit is needed on both sides of a
  // point, so ".5" and "5." are refused, while "2.25" becomes 2 + 25 / 10^2.
  if (whole.empty() || whole.size() > 7 || fraction.size() > 3 ||
      (point != std::string::npos && fraction.empty()))
    return false;
  for (char c : whole + fraction)
    if (c < '0' || c > '9') return false;
  *seconds = std::stod(whole) + (fraction.empty() ? 0 : std::stod(fraction) / std::pow(10, fraction.size()));
  // Seven digits can still exceed the limit, as 9999999 does. The value has been stored by then
  // even though the result is false.
  return *seconds <= kLongestWaitSeconds;
}

}  // namespace

bool CheckLockWaitSetting(std::string* error) {
  const char* text = std::getenv("KLYCAM_LOCK_WAIT");
  double seconds = 0;
  if (text == nullptr || *text == '\0' || ParseSeconds(text, &seconds)) return true;
  *error = "KLYCAM_LOCK_WAIT is seconds to wait for a camera image in use, from 0 to " +
           std::to_string(kLongestWaitSeconds) + " (e.g. 30 or 0.5), not '" + text + "'";
  return false;
}

double LockWaitSeconds() {
  const char* text = std::getenv("KLYCAM_LOCK_WAIT");
  double seconds = kDefaultWaitSeconds;
  // The default is set again because ParseSeconds may have stored a value that it then refused as
  // too large.
  if (text != nullptr && *text != '\0' && !ParseSeconds(text, &seconds)) seconds = kDefaultWaitSeconds;
  return seconds;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  // 0.5 prints as "0.500" and is cut to "0.5"; 30 prints as "30.000" and becomes "30". The point
  // stops the trimming, so the zeros of whole numbers stay.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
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
  // Lets go of a file from an earlier call, whose descriptor would be lost when fd_ is
  // overwritten.
  Unlock();
  // One deadline covers all rounds of the loop, on a clock that changes to the system time do not
  // move. It is tested only after a failed attempt, so a wait of 0 still tries once.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  for (;;) {
    // O_NOFOLLOW makes open fail when the name is a symbolic link. O_CLOEXEC keeps a program
    // started later from inheriting the descriptor, which would hold the lock beyond Unlock.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    fd_ = open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return false;
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // A lock held elsewhere and an interrupting signal are both worth another try; any other
      // error ends the wait.
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *error = std::strerror(errno);
        Unlock();
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        *error = "in use by another klycam run; gave up after " + FormatSeconds(waitSeconds) +
                 " s (KLYCAM_LOCK_WAIT sets the wait)";
        Unlock();
        return false;
      }
      std::this_thread::sleep_for(kRetryPause);
    }
    // Still the file under that name? The run before may have put a new one there.
    struct stat held {
    }, named{};
    // Device and inode identify the file. If another run renamed a new file into place during the
    // wait, this lock is on the old one and protects nothing, so the loop opens the name again.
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
