// What get and thumbs tell the user while they work. On a terminal: a status line on
// stderr while a file is being transferred (a large picture takes seconds on a real
// camera), then one line per file written with the bytes done so far, and a total.
// Elsewhere (a pipe, a file): one plain "wrote PATH (N bytes)" line per file, so that
// scripts can read what was written. With --quiet: nothing but errors. With --json: one
// JSON record per line for every file written, skipped or failed, and nothing else on stdout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "command.h"

namespace klycam {

class Progress {
 public:
  Progress(const Invocation& inv, std::size_t files, bool json = false);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // File `index` (from 1) of the run, the camera's file `number` named `name`, is about to
  // be transferred. Number 0: what follows is no camera file (a contact sheet).
  void Begin(std::size_t index, const std::string& name, int number = 0);
  // It was written to `path`; `bytes` counts toward the bytes done. `copy` names what
  // the file is besides the camera's file itself ("playable"), for the JSON record.
  void Wrote(const std::string& path, std::uint64_t bytes, const char* copy = nullptr);
  // It failed; with --json its record says why (the error is shown on stderr anyway).
  void Failed(int number, const std::string& name, const std::string& path,
              const std::string& error);
  // A file not written, and why ("exists", "downloaded before", ...); `copy` as for Wrote.
  void Skipped(const std::string& path, const std::string& why, const char* copy = nullptr);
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
  bool json_;
  int number_ = 0;
  std::string name_;
  std::size_t files_;
  std::size_t index_ = 0;
  bool statusShown_ = false;
  std::uint64_t bytesDone_ = 0;
  std::size_t filesWritten_ = 0;
};

}  // namespace klycam
