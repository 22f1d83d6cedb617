/*
 * Turns the words of a command line into options, counts and file numbers, and results of the
 * library into messages and exit statuses. Options::Parse splits the arguments of an Invocation
 * into options and the rest; Has, Value and NoArguments read what it stored, so it has to run
 * first. File numbers take two steps: ParseFileNumbers checks the text without a camera, and
 * SelectFiles later matches the ranges against the numbers the camera lists. Parse,
 * ParseFileNumbers and SelectFiles hand their error text back to the caller, while Fail,
 * UsageError and ParseTraceOptions print it themselves and return the exit status.
 */
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "camera_session.h"
#include "command.h"
#include "kly4qzt/kly4qzt.h"
#include "name_state.h"

namespace klycam {

std::string DescribeResult(std::int32_t result) {
  switch (result) {
    case KLY_OK:
      return "ok";
    // The operation is unknown here, so the text has to name several causes at once.
    case KLY_ERR_FAIL:
      return "the camera was not found, a transfer failed, or the file could not be written";
    case KLY_ERR_NOT_SUPPORTED:
      return "not supported by this camera";
    case KLY_ERR_WRONG_KIND:
      return "the file is not of the kind this needs";
    default:
      return "unexpected result " + std::to_string(result);
  }
}

std::string DescribeResult(std::int32_t result, Operation operation) {
  if (result == KLY_ERR_FAIL) {
    // What USB knows about the failure is more exact than a guess from the operation, so it is
    // asked first and replaces the text below.
    if (std::string usb = UsbFailureDetail(); !usb.empty()) return usb;
    // There is no default: an operation added to the enum without a case here drops out of the
    // switch and gets the general text of the last line.
    switch (operation) {
      case Operation::kOpen:
        return "camera not found (is it connected and switched on?)";
      case Operation::kDirectory:
        return "reading the camera's directory failed";
      case Operation::kPicture:
        return "transfer from the camera failed";
      case Operation::kThumbnail:
        return "the thumbnail could not be made (a failed transfer, a clip frame too small or "
               "too large for one, or the thumbnail cache not written)";
      case Operation::kClip:
        return "transfer from the camera failed";
      case Operation::kDelete:
        return "the camera did not delete it";
      case Operation::kSnap:
        return "the camera did not take a picture";
      case Operation::kVersion:
        return "the camera did not report its firmware version";
    }
  }
  if (result == KLY_ERR_WRONG_KIND) {
    switch (operation) {
      case Operation::kPicture:
        return "wrong kind: it is not a picture";
      case Operation::kClip:
        return "wrong kind: it is not a clip";
      default:
        return "wrong kind: its directory record does not match the file's kind";
    }
  }
  return DescribeResult(result);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "klycam: %s\n", message.c_str());
  return kExitFailure;
}

int UsageError(const Invocation& inv, const std::string& message) {
  // Before a command has been recognised inv.command is null, and the hint points at the help of
  // the program itself.
  const std::string help = inv.command != nullptr
                               ? inv.program + " " + inv.command->name + " --help"
                               : inv.program + " --help";
  std::fprintf(stderr, "klycam: %s\nTry '%s'.\n", message.c_str(), help.c_str());
  return kExitUsage;
}

bool SaveCameraChange(Invocation& inv, std::string* error) {
  // Nothing changed and already saved both count as success, so a second call does not write the
  // image again.
  if (inv.changeSaved || !inv.cameraChanged) return true;
  if (inv.readOnlyCamera) {
    *error = "the built-in sample camera is read-only";
    return false;
  }
  // Without a saveCamera function the change counts as saved. After a failed write changeSaved
  // stays false.
  if (inv.saveCamera && !inv.saveCamera(error)) return false;
  inv.changeSaved = true;
  return true;
}

int RefuseReadOnlyCamera(const Invocation& inv) {
  if (!inv.readOnlyCamera) return kExitOk;
  return Fail(
      "the built-in sample camera is read-only; copy it out with 'mkimage --from-sample' and "
      "give it with --camera");
}

namespace {

// Options of klycam itself, which go before the command.
bool IsGlobalOption(const std::string& name) { return name == "camera" || name == "c"; }

}  // namespace

bool Options::Parse(const Invocation& inv, std::initializer_list<OptionSpec> specs,
                    std::string* error) {
  const std::string command = inv.command != nullptr ? inv.command->name : "klycam";
  given_.clear();
  arguments_.clear();
  const std::vector<std::string>& args = inv.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--" alone is too short to be long, and its second dash keeps it from being short, so it
    // reaches the check below. A single "-" and words such as "-1" or "-12" are neither, and end
    // up as arguments.
    const bool isLong = a.size() > 2 && a.compare(0, 2, "--") == 0;
    const bool isShort =
        a.size() == 2 && a[0] == '-' && a[1] != '-' && !(a[1] >= '0' && a[1] <= '9');
    if (a == "--") {
      arguments_.insert(arguments_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (!isLong && !isShort) {
      // Catches short options written together or with the value attached: "-fo" and "-n5" are
      // refused, not split up.
      if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
        *error = command + ": unknown option '" + a + "'";
        return false;
      }
      arguments_.push_back(a);
      continue;
    }
    // For "--count=5" eq is 7, so the name is the 5 characters from position 2, "count". Without
    // "=" the length is npos, which takes the rest of the word.
    const std::size_t eq = isLong ? a.find('=') : std::string::npos;
    const std::string name =
        isLong ? a.substr(2, eq == std::string::npos ? eq : eq - 2) : a.substr(1);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (isLong ? name == s.name : name[0] == s.shortName) spec = &s;
    }
    if (spec == nullptr) {
      // A global option after the command gets the corrected line as its message: "get --camera
      // a.img" is answered with "klycam --camera a.img get". IMAGE stands in when no value
      // follows.
      if (IsGlobalOption(name)) {
        const std::string image = eq != std::string::npos ? a.substr(eq + 1)
                                  : i + 1 < args.size()   ? args[i + 1]
                                                          : "IMAGE";
        *error = command + ": --camera goes before the command: klycam --camera " + image + " " +
                 command;
      } else {
        *error = command + ": unknown option '" + a + "'";
      }
      return false;
    }
    if (!spec->takesValue) {
      if (eq != std::string::npos) {
        *error = command + ": option --" + spec->name + " takes no value";
        return false;
      }
      // The name stored is the long one from the spec, so "-n 5" and "--count=5" look the same to
      // Has and Value.
      given_.emplace_back(spec->name, "");
    } else if (eq != std::string::npos) {
      given_.emplace_back(spec->name, a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next word is taken as the value whatever it looks like, even "--" or "--force"; ++i
      // keeps the loop from reading it again as an option.
      given_.emplace_back(spec->name, args[++i]);
    } else {
      *error = command + ": option " + a + " needs a value";
      return false;
    }
  }
  return true;
}

// The "--output=DIR" form does not match, since it carries its value itself. An option with a
// value that is added to a command has to be added to this list too, or a "--help" meant as its
// value would be read as klycam's own.
bool TakesNextAsValue(const std::string& argument) {
  // The value options of every command (get, thumbs, trace, mkimage), short and long.
  static const char* const kValueOptions[] = {"-o",        "--output", "--filename", "--sheet",
                                              "-n",        "--count",  "--from",     "--picture",
                                              "--clip",    "--animation"};
  for (const char* o : kValueOptions)
    if (argument == o) return true;
  return false;
}

bool Options::Has(const char* name) const {
  for (const auto& [key, value] : given_) {
    if (key == name) return true;
  }
  return false;
}

// The loop runs on after a match so that the last one wins: "-n 3 -n 5" gives "5". The pointer
// leads into given_ and is good until the next Parse or the end of this object.
const std::string* Options::Value(const char* name) const {
  const std::string* found = nullptr;
  for (const auto& [key, value] : given_) {
    if (key == name) found = &value;
  }
  return found;
}

// inv.command must not be null here, because the message takes the command's name from it.
bool Options::NoArguments(const Invocation& inv, std::string* error) const {
  if (arguments_.empty()) return true;
  *error = std::string(inv.command->name) + ": unexpected argument '" + arguments_.front() +
           "' (it takes none)";
  return false;
}

// Zero and leading zeros pass ("007" is 7), so a caller that needs at least 1 checks that itself.
// On false *value is left as it was.
bool ParseCount(const std::string& text, long max, long* value) {
  if (text.empty()) return false;
  // Stops as soon as the number passes max, so that it never overflows (long is 32 bits
  // on Windows).
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > max) return false;
  }
  *value = static_cast<long>(n);
  return true;
}

namespace {

// Past 9999 a name grows a digit; this is the largest number a name can have.
constexpr long kHighestFileNumber = kly::names::kLargestNumber;

bool ParseFileNumber(const std::string& text, long* n) {
  return ParseCount(text, kHighestFileNumber, n) && *n >= 1;
}

// "3" or "2-5" into from..to.
bool ParseRange(const std::string& piece, long* from, long* to) {
  const std::size_t dash = piece.find('-');
  if (dash == std::string::npos) return ParseFileNumber(piece, from) && (*to = *from, true);
  // The split is at the first dash, and ParseCount refuses what is not digits: "2-5-7" fails on
  // "5-7", "-1" on the empty text before its dash. "5-2" fails the last comparison, so a range
  // that passes never runs backwards.
  return ParseFileNumber(piece.substr(0, dash), from) &&
         ParseFileNumber(piece.substr(dash + 1), to) && *from <= *to;
}

}  // namespace

bool ParseFileNumbers(const std::vector<std::string>& args, std::vector<FileNumberRange>* ranges,
                      std::string* error) {
  ranges->clear();
  for (const std::string& a : args) {
    std::size_t at = 0;
    // The end is tested after the piece is read, because the last piece has no comma behind it.
    // "1,3-5" gives "1" and "3-5"; "3," gives "3" and an empty piece, which is refused.
    for (;;) {
      const std::size_t comma = a.find(',', at);
      const std::string piece = a.substr(at, comma == std::string::npos ? comma : comma - at);
      long from = 0;
      long to = 0;
      if (!ParseRange(piece, &from, &to)) {
        *error = "not a file number or range: '" + (piece == a ? a : piece + "' in '" + a) + "'";
        return false;
      }
      ranges->push_back({static_cast<int>(from), static_cast<int>(to)});
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return true;
}

// Each range needs from <= to, as ParseFileNumbers ensures; otherwise first could lie behind last
// and the loop would run past the end. On false, numbers may hold what earlier ranges selected.
bool SelectFiles(const std::vector<FileNumberRange>& ranges, const std::vector<int>& listed,
                 std::vector<int>* numbers, std::string* missing) {
  // The binary searches need ascending order, so a sorted copy is used. With 2, 4, 5 and 9 listed,
  // the range 3-5 gives first at 4 and last at 9, which selects 4 and 5.
  std::vector<int> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  // Keeps overlapping ranges from selecting a file twice: "5,3-6" with 3 to 6 listed gives 5, 3,
  // 4, 6.
  std::set<int> taken;
  numbers->clear();
  for (const FileNumberRange& r : ranges) {
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), r.from);
    const auto last = std::upper_bound(sorted.begin(), sorted.end(), r.to);
    if (first == last) {
      *missing = r.from == r.to ? "file " + std::to_string(r.from) + ": no such file"
                                : "files " + std::to_string(r.from) + "-" + std::to_string(r.to) +
                                      ": no file has a number in that range";
      return false;
    }
    for (auto it = first; it != last; ++it)
      if (taken.insert(*it).second) numbers->push_back(*it);
  }
  return true;
}

int ParseTraceOptions(const Invocation& inv, long* limit) {
  // Fits a long of 32 bits, whose largest value is 2147483647.
  constexpr long kMostLines = 1000000000;
  Options options;
  std::string error;
  if (!options.Parse(inv, {{"count", 'n', true}}, &error) || !options.NoArguments(inv, &error))
    return UsageError(inv, error);
  const std::string* count = options.Value("count");
  if (count == nullptr) return kExitOk;
  long n = 0;
  // ParseCount accepts 0, so it is refused here.
  if (!ParseCount(*count, kMostLines, &n) || n == 0)
    return UsageError(inv, "trace: --count needs a number of lines from 1 to " +
                               std::to_string(kMostLines) + ", not '" + *count + "'");
  *limit = n;
  return kExitOk;
}

// Only exactly 1 takes the singular, so 0 gives "0 files". A word whose plural is not formed with
// "s" needs `plural`.
std::string CountOf(long long n, const char* singular, const char* plural) {
  const std::string many = plural != nullptr ? plural : std::string(singular) + "s";
  return std::to_string(n) + " " + (n == 1 ? singular : many);
}

}  // namespace klycam
