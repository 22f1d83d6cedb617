// What get and thumbs tell the user while they work. On a terminal: a status line on
// stderr while a file is being transferred (a large picture takes seconds on a real
// camera), then one line per file written with the bytes done so far, and a total.
// Elsewhere (a pipe, a file): one plain "wrote PATH (N bytes)" line per file, so that
// scripts can read what was written. With --quiet: nothing but errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "command.h"

namespace klycam {

class Progress {
 public:
  Progress(const Invocation& inv, std::size_t files);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // File `index` (from 1) of the run is about to be transferred.
  void Begin(std::size_t index, const std::string& name);
  // It was written to `path`; `bytes` counts toward the bytes done.
  void Wrote(const std::string& path, std::uint64_t bytes);
  // A file not written, and why ("exists", "downloaded before", ...).
  void Skipped(const std::string& path, const std::string& why);
  // Clears the status line before an error message goes out.
  void Interrupt();
  // The total line on a terminal, when more than one file was written.
  void Finish();

  std::uint64_t bytesDone() const { return bytesDone_; }
  std::size_t filesWritten() const { return filesWritten_; }

 private:
  bool terminal_;    // stdout
  bool statusLine_;  // stderr too: the transient line goes there
  bool quiet_;
  std::size_t files_;
  std::size_t index_ = 0;
  bool statusShown_ = false;
  std::uint64_t bytesDone_ = 0;
  std::size_t filesWritten_ = 0;
};

}  // namespace klycam
