#include "interrupt_cleanup.h"

#include <csignal>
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
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

InterruptGuard::InterruptGuard() {
#if !defined(_WIN32)
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  blocked_ = sigprocmask(SIG_BLOCK, &set, nullptr) == 0;
#endif
}

InterruptGuard::~InterruptGuard() {
#if !defined(_WIN32)
  if (!blocked_) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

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
