// klycam's subcommands: each one a function over the parsed command line.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace klycam {

struct Command;

struct Invocation {
  std::string program;
  const Command* command = nullptr;  // usage errors point at its --help
  std::string cameraPath;            // --camera IMAGE; empty: the built-in sample camera
  bool usb = false;                  // --usb[=VVVV:PPPP]: the camera on USB
  std::string usbId;                 // the id given with --usb=, empty: the id setting's
  bool quiet = false;                // --quiet: errors only
  bool progress = false;             // stdout is a terminal and not --quiet: show progress
  std::vector<std::string> args;     // what follows the subcommand
  bool cameraChanged = false;        // set by commands that change the camera
  bool readOnlyCamera = false;       // the built-in sample camera: nothing may change it
  bool keepChange = false;           // the change is written back even if the command failed
  bool changeSaved = false;          // written back already, by SaveCameraChange
  std::function<bool(std::string*)> saveCamera;  // the write-back, set before the command runs
  std::function<bool(std::string*)> lockCamera;  // CameraSession::LockForChange
};

// Writes the camera's change back now, so that a command reports it only once it is
// saved; main then has nothing left to write. False with a message (the change is lost).
bool SaveCameraChange(Invocation& inv, std::string* error);

using CommandFn = int (*)(Invocation&);

struct Command {
  const char* name;
  const char* usage;    // arguments after the name
  const char* summary;  // one line
  const char* details;  // the rest of --help, may be empty
  CommandFn run;
  bool needsCamera;            // the camera is attached before it runs and saved after
  bool changesCamera = false;  // the camera image is locked from load to write-back
  bool locksLater = false;     // ... from Invocation::lockCamera on (it asks the user first)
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

// "klycam VERSION (Kly4qzt library)" on stdout.
void PrintVersion();

// A command that changes the camera calls this once its command line is checked (a wrong
// command line is a usage error first): kExitFailure with the message when the camera
// is read-only, else kExitOk.
int RefuseReadOnlyCamera(const Invocation& inv);

// Prints "klycam: <message>" to stderr and returns kExitFailure.
int Fail(const std::string& message);
int UsageError(const Invocation& inv, const std::string& message);

// One option a command takes: "--name", "-s" (shortName may be 0), with or without a value.
struct OptionSpec {
  const char* name;  // without the dashes
  char shortName;
  bool takesValue;
};

// A command's arguments split into its options and the rest, strictly: an option it does
// not take, or one without its value, is a usage error that names the argument. "--"
// ends the options; "-1" is an argument, so that a wrong file number is called one.
class Options {
 public:
  bool Parse(const Invocation& inv, std::initializer_list<OptionSpec> specs, std::string* error);
  bool Has(const char* name) const;
  // The value of a value option, or nullptr when it was not given (the last one counts).
  const std::string* Value(const char* name) const;
  const std::vector<std::string>& arguments() const { return arguments_; }
  // Every option given, in the order given (name without dashes, value or empty).
  const std::vector<std::pair<std::string, std::string>>& given() const { return given_; }
  // An error text when arguments were given to a command that takes none.
  bool NoArguments(const Invocation& inv, std::string* error) const;

 private:
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> arguments_;
};

// Whether `argument` is an option of some command that takes the next argument as its
// value ("-o", "--filename"): klycam's own --help and --quiet are never read there.
bool TakesNextAsValue(const std::string& argument);

// A count as users type it: decimal digits only, at most `max`; no sign, no spaces.
bool ParseCount(const std::string& text, long max, long* value);

// A file number ("3", from == to) or a range ("2-5") as the user wrote it.
struct FileNumberRange {
  int from = 0;
  int to = 0;
};

// File numbers as users write them: "3", "2-5", "1,3-5", in any number of arguments,
// each from 1 to the largest number a name can have, into `ranges` (cleared first).
// False with an error text on anything else.
bool ParseFileNumbers(const std::vector<std::string>& args, std::vector<FileNumberRange>* ranges,
                      std::string* error);

// The numbers among `listed` that `ranges` select, in the order of first mention (a
// range's in ascending order), each once: a range selects the files whose numbers fall
// in it, so a deleted number in it is passed over. False with the message ("file 5: no
// such file") for a single number not listed, or a range that holds none.
bool SelectFiles(const std::vector<FileNumberRange>& ranges, const std::vector<int>& listed,
                 std::vector<int>* numbers, std::string* missing);

// trace's options, the same on every system: [--count N], N from 1. kExitOk with the
// limit set (left as it was without --count), or the status of the usage error shown.
int ParseTraceOptions(const Invocation& inv, long* limit);

// "1 file", "2 files".
std::string CountOf(long long n, const char* singular, const char* plural = nullptr);

}  // namespace klycam
