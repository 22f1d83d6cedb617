// Temporary files that must not outlive an interrupted run. SIGINT, SIGTERM, SIGHUP (a
// closed terminal, a dropped ssh) and SIGQUIT remove every temporary registered here and
// end klycam with 128 + the signal's number (130, 143, 129, 131), so that a final name
// never appears and no part file is left behind.
#pragma once

#include <string>

namespace klycam {

// Installs the handlers; called once, before the first temporary is made.
void InstallInterruptCleanup();

// Blocks those signals for its lifetime, so that a temporary is never made or put in
// place without its registration changing with it. Guards nest.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool blocked_ = false;
#if !defined(_WIN32)
  unsigned long long before_[16] = {};  // the signal mask it restores (a sigset_t)
#endif
};

// The camera's change is in its file: an interruption from here on says so.
void NoteCameraChangeSaved();

// `directoryFd` is the folder the temporary `name` lies in (on Windows -1, and `name`
// its full path). Returns a slot for Unregister, or -1 when every slot is taken.
int RegisterTemporary(int directoryFd, const std::string& name);
void UnregisterTemporary(int slot);

}  // namespace klycam
