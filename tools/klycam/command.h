// klycam's subcommands: each one a function over the parsed command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klycam {

struct Invocation {
  std::string program;
  std::string cameraPath;         // --camera IMAGE; empty: the built-in sample camera
  bool quiet = false;             // --quiet: errors only
  bool progress = false;          // stdout is a terminal and not --quiet: show progress
  std::vector<std::string> args;  // what follows the subcommand
  bool cameraChanged = false;     // set by commands that change the camera
  bool keepChange = false;        // the change is written back even if the command failed
};

using CommandFn = int (*)(Invocation&);

struct Command {
  const char* name;
  const char* usage;    // arguments after the name
  const char* summary;  // one line
  const char* details;  // the rest of --help, may be empty
  CommandFn run;
  bool needsCamera;            // the camera is attached before it runs and saved after
  bool changesCamera = false;  // refused up front on a read-only camera
};

const std::vector<Command>& Commands();

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// One line for a library result code, e.g. "transfer from the camera failed".
std::string DescribeResult(std::int32_t result);

// What a library call was doing when it failed; the same result code means different
// things for different calls (KLY_ERR_FAIL from opening is a missing camera, from a
// download a failed transfer).
enum class Operation { kOpen, kDirectory, kPicture, kThumbnail, kClip, kDelete, kSnap, kVersion };
std::string DescribeResult(std::int32_t result, Operation operation);

// Prints "klycam: <message>" to stderr and returns kExitFailure.
int Fail(const std::string& message);
int UsageError(const Invocation& inv, const std::string& message);

// Flags: true when `arg` is present (and removes it).
bool TakeFlag(std::vector<std::string>& args, const char* flag);
// Value flags: "-o DIR" or "--output=DIR"; false when absent, error text on a missing value.
bool TakeValue(std::vector<std::string>& args, const char* shortFlag, const char* longFlag,
               std::string* value, std::string* error);
// File numbers: "3", "2-5", each 1..255; false with an error text on anything else.
bool ParseFileNumbers(const std::vector<std::string>& args, std::vector<int>* numbers,
                      std::string* error);

}  // namespace klycam
