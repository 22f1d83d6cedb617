#include "interrupt_cleanup.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace klycam {
namespace {

// A run holds a few temporaries at a time (a download, its playable copy, the record
// of downloads, the camera image).
constexpr int kSlots = 8;
constexpr std::size_t kNameBytes = 4096;

struct Slot {
  volatile std::sig_atomic_t used;
  int directoryFd;
  char name[kNameBytes];
};
Slot slots[kSlots];
volatile std::sig_atomic_t changeSaved = 0;

#if !defined(_WIN32)
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

void RemoveTemporaries() {
  for (Slot& s : slots) {
    if (!s.used) continue;
#if defined(_WIN32)
    DeleteFileA(s.name);
#else
    unlinkat(s.directoryFd, s.name, 0);
#endif
  }
}

extern "C" void OnInterrupt(int signal) {
  // Only async-signal-safe calls from here on.
  RemoveTemporaries();
  if (changeSaved) {
    static const char kSaved[] = "klycam: interrupted; the camera's change was saved\n";
#if defined(_WIN32)
    std::fputs(kSaved, stderr);
#else
    const ssize_t w = write(STDERR_FILENO, kSaved, sizeof kSaved - 1);
    static_cast<void>(w);
#endif
  }
  _exit(128 + signal);
}

}  // namespace

void InstallInterruptCleanup() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

InterruptGuard::InterruptGuard() {
#if !defined(_WIN32)
  static_assert(sizeof(before_) >= sizeof(sigset_t));
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  blocked_ = sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(before_)) == 0;
#endif
}

InterruptGuard::~InterruptGuard() {
#if !defined(_WIN32)
  // The mask as it was: an outer guard's signals stay blocked.
  if (blocked_) sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(before_), nullptr);
#endif
}

void NoteCameraChangeSaved() { changeSaved = 1; }

int RegisterTemporary(int directoryFd, const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  InterruptGuard guard;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used) continue;
    slots[i].directoryFd = directoryFd;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].used = 1;
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  InterruptGuard guard;
  slots[slot].used = 0;
}

}  // namespace klycam
