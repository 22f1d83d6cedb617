#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace klycam {

Progress::Progress(const Invocation& inv, std::size_t files)
    : terminal_(inv.progress),
      statusLine_(inv.progress && isatty(STDERR_FILENO)),
      quiet_(inv.quiet),
      files_(files) {}

Progress::~Progress() { Interrupt(); }

void Progress::Begin(std::size_t index, const std::string& name) {
  index_ = index;
  if (!statusLine_) return;
  // Carriage return and erase-line: the status line is replaced, never scrolled.
  std::fprintf(stderr, "\r\033[K[%zu/%zu] %s ...", index, files_, name.c_str());
  std::fflush(stderr);
  statusShown_ = true;
}

void Progress::Interrupt() {
  if (!statusShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  statusShown_ = false;
}

void Progress::Wrote(const std::string& path, std::uint64_t bytes) {
  Interrupt();
  bytesDone_ += bytes;
  ++filesWritten_;
  if (quiet_) return;
  if (terminal_) {
    std::printf("[%zu/%zu] wrote %s (%llu bytes, %llu bytes done)\n", index_, files_, path.c_str(),
                static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(bytesDone_));
  } else {
    std::printf("wrote %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(bytes));
  }
  std::fflush(stdout);
}

void Progress::Skipped(const std::string& path, const std::string& why) {
  Interrupt();
  if (quiet_) return;
  if (terminal_) {
    std::printf("[%zu/%zu] skipped %s (%s)\n", index_, files_, path.c_str(), why.c_str());
  } else {
    std::printf("skipped %s (%s)\n", path.c_str(), why.c_str());
  }
  std::fflush(stdout);
}

void Progress::Finish() {
  Interrupt();
  if (!terminal_ || filesWritten_ < 2) return;
  std::printf("%zu files, %llu bytes\n", filesWritten_,
              static_cast<unsigned long long>(bytesDone_));
}

}  // namespace klycam
