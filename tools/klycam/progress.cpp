/*
 * Reports a run on two channels: a passing status line on stderr, and lasting lines or JSON
 * records on stdout. Begin stores the index, number and name that Wrote and Skipped report later,
 * so it has to come before them, while Failed is given its own. The reporting methods first clear
 * the status line through Interrupt, so that their text does not land behind it on the same
 * terminal row.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "json_output.h"

namespace klycam {

// The status line also needs stderr to be a terminal, so its escape codes stay out of a redirected
// error log.
Progress::Progress(const Invocation& inv, std::size_t files, bool json)
    : terminal_(inv.progress && !json),
      statusLine_(inv.progress && !json && isatty(STDERR_FILENO)),
      quiet_(inv.quiet),
      json_(json),
      files_(files) {}

Progress::~Progress() { Interrupt(); }

void Progress::Begin(std::size_t index, const std::string& name, int number) {
  index_ = index;
  number_ = number;
  name_ = name;
  if (!statusLine_) return;
  // Carriage return and erase-line: the status line is replaced, never scrolled.
  std::fprintf(stderr, "\r\033[K[%zu/%zu] %s ...", index, files_, name.c_str());
  std::fflush(stderr);
  statusShown_ = true;
}

void Progress::Interrupt() {
  // The flag makes repeated calls harmless: a second one, or one without a status line, prints
  // nothing.
  if (!statusShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  statusShown_ = false;
}

namespace {

void PrintRecord(int number, const std::string& name, const std::string& path, std::uint64_t bytes,
                 const char* result, const char* copy, const std::string& error,
                 const std::string& reason = "") {
  JsonObject record;
  if (number != 0) {
    record.Add("number", number);
    record.Add("name", name);
  }
  if (copy != nullptr) record.Add("copy", std::string(copy));
  record.Add("path", path);
  record.Add("bytes", static_cast<std::int64_t>(bytes));
  record.Add("result", std::string(result));
  if (!error.empty()) record.Add("error", error);
  if (!reason.empty()) record.Add("reason", reason);
  std::printf("%s\n", record.Text().c_str());
  // Output to a pipe is normally buffered in blocks; the flush lets a reader have each record as
  // it is made.
  std::fflush(stdout);
}

}  // namespace

void Progress::Failed(int number, const std::string& name, const std::string& path,
                      const std::string& error) {
  Interrupt();
  if (json_) PrintRecord(number, name, path, 0, "failed", nullptr, error);
}

void Progress::Wrote(const std::string& path, std::uint64_t bytes, const char* copy) {
  Interrupt();
  // Counted before the JSON and quiet returns, so bytesDone() and filesWritten() are right in
  // those modes too.
  bytesDone_ += bytes;
  ++filesWritten_;
  // Scripts asked for records; quiet is for people.
  if (json_) return PrintRecord(number_, name_, path, bytes, "written", copy, "");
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

void Progress::Skipped(const std::string& path, const std::string& why, const char* copy) {
  Interrupt();
  if (json_) return PrintRecord(number_, name_, path, 0, "skipped", copy, "", why);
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
  // With JSON terminal_ is false, so no total line gets in among the records.
  if (!terminal_ || filesWritten_ < 2) return;
  std::printf("%zu files, %llu bytes\n", filesWritten_,
              static_cast<unsigned long long>(bytesDone_));
}

}  // namespace klycam
