/*
 * Turns a camera's numbering into text and back, and keeps that text in one file per camera in a
 * folder of the user. NameStateFile::Open picks the folder and the base name that the other
 * methods build on, so it comes first; Lock then keeps other runs off the camera while a caller
 * takes text from Read through ParseNameState and sends FormatNameState's text to Write. Beside
 * the camera files lies a mark, shared by the cameras and under a lock of its own, that remembers
 * the highest numbers given even when a camera's file is gone. Opening, locking, reading and
 * replacing files are written once for Windows and once for POSIX; the mark's arithmetic and the
 * private-folder checks of Read and Write at the end serve both.
 */
#include "name_state.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>
#else
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace kly::names {
namespace {

// Only read: a version 1 file is accepted, but FormatNameState writes version 2, so the first save
// converts it.
constexpr char kHeaderVersion1[] = "kly4qzt lasting names 1";
constexpr char kHeader[] = "kly4qzt lasting names 2";
constexpr char kMarkHeader[] = "kly4qzt lasting names mark 1";
constexpr char kMarkFile[] = "names.mark";

// FNV-1a, 64 bits: a file name for the camera's identity, which may hold any bytes.
std::uint64_t Fnv1a(const std::string& text) {
  // The result becomes part of file names that stay on disk. With another start value or
  // multiplier the existing files would no longer be found. The multiplication is meant to wrap at
  // 64 bits.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned, so that a byte above 0x7f is not sign-extended into the upper bits, which would make
  // the hash depend on the platform's char.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A text field on one line: the line's end and the escape itself escaped.
std::string Escaped(const std::string& text) {
  // The percent sign has to be escaped too: a text that holds the three characters %0a is written
  // as %250a and so comes back as it was, not as a line's end.
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0a";
    else if (c == '\r')
      out += "%0d";
    else
      out += c;
  }
  return out;
}

// One pass from left to right, never looking again at what it has produced: %250a gives a percent
// sign, then the plain characters 0a. The loop's own step and the 2 added here pass over the three
// characters of an escape. A percent sign that begins none of the three escapes is kept as it is.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (text.compare(i, 3, "%0a") == 0) {
      out += '\n';
      i += 2;
    } else if (text.compare(i, 3, "%0d") == 0) {
      out += '\r';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A decimal number (a sign allowed) within lo..hi.
bool ToNumber(const std::string& text, long long lo, long long hi, long long* value) {
  // The sign is skipped only when something follows it, so a lone "-" fails the digit test below,
  // and an empty text fails on the next line.
  std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (at == text.size() || text.size() > 20) return false;
  long long n = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    n = n * 10 + (text[at] - '0');
    // Tested after every digit, so n stays far below where the next multiplication by ten could
    // overflow. A range given by a caller is therefore of use only up to 10^12.
    if (n > 1'000'000'000'000LL) return false;
  }
  if (text[0] == '-') n = -n;
  if (n < lo || n > hi) return false;
  *value = n;
  return true;
}

// Takes key=value words in any order. The eight words of the table must each appear exactly once,
// downloaded and length may be absent, and others are kept. On failure `f` may be partly filled,
// so the caller has to drop it.
bool ParseFileLine(const std::string& fields, NumberedRecord* f, std::string* why) {
  std::istringstream in(fields);
  std::string token;
  long long number = -1, kind = -1, size = -1, w = -1, h = -1, dw = -1, dh = -1, cls = -1;
  struct Field {
    const char* key;
    long long* value;
    long long lo, hi;
  };
  // A row's place is also its index in `seen`, so a new row needs the size of that array and the
  // loop's bound changed with it. The ranges are what makes the narrowing casts at the end
  // lossless: a width of 65536 is refused here instead of becoming 0.
  const Field known[] = {{"number", &number, 1, kLargestNumber},
                         {"kind", &kind, INT32_MIN, INT32_MAX},
                         {"size", &size, 0, UINT32_MAX},
                         {"width", &w, 0, 65535},
                         {"height", &h, 0, 65535},
                         {"delivered-width", &dw, 0, 65535},
                         {"delivered-height", &dh, 0, 65535},
                         {"class", &cls, INT32_MIN, INT32_MAX}};
  bool seen[8] = {};
  while (in >> token) {
    const std::size_t eq = token.find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = "a damaged file line";
      return false;
    }
    const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
    bool mine = false;
    for (std::size_t k = 0; k < 8; ++k) {
      if (key != known[k].key) continue;
      if (seen[k] || !ToNumber(value, known[k].lo, known[k].hi, known[k].value)) {
        *why = "a damaged file line";
        return false;
      }
      seen[k] = mine = true;
    }
    if (key == "downloaded") {
      f->downloaded = value == "1";
      mine = true;
    } else if (key == "length") {
      // The file's exact length once a tool made it; a length that cannot be read is
      // only not known.
      if (value.size() < 20 && !value.empty() &&
          value.find_first_not_of("0123456789") == std::string::npos)
        f->length = std::stoull(value);
      // Also set when the length could not be read. Otherwise the bad word would go into `more`
      // and be written back beside a length learned later.
      mine = true;
    }
    // A word this version does not know is kept, and FormatNameState puts it at the end of the
    // same line, so what a later version noted about a file survives a save by this one.
    if (!mine) f->more += (f->more.empty() ? "" : " ") + token;
  }
  for (bool s : seen) {
    if (!s) {
      *why = "a damaged file line";
      return false;
    }
  }
  f->number = static_cast<int>(number);
  f->record.kind = static_cast<std::int32_t>(kind);
  f->record.size = static_cast<std::uint32_t>(size);
  f->record.width = static_cast<std::uint16_t>(w);
  f->record.height = static_cast<std::uint16_t>(h);
  f->record.deliveredWidth = static_cast<std::uint16_t>(dw);
  f->record.deliveredHeight = static_cast<std::uint16_t>(dh);
  f->record.resolutionClass = static_cast<std::int32_t>(cls);
  return true;
}

// Version 1 has its lines in a fixed order and its file fields by position. Everything is gathered
// in a local state, so `state` is untouched when a line is refused.
bool ParseVersion1(std::istringstream& in, NameState* state, std::string* why) {
  std::string line;
  NameState s;
  s.lineage = "version-1";  // every reader of one such file takes it as the same numbering
  const auto bad = [&](const std::string& what) {
    *why = what;
    return false;
  };
  if (!std::getline(in, line) || line.rfind("camera ", 0) != 0) return bad("no camera line");
  // Taken as it stands, with no Unescaped: in this version a percent sign in the identity is just
  // a percent sign.
  s.camera = line.substr(7);
  long long next = 0, pending = -1;
  unsigned long long generation = 0;
  std::string word;
  {
    if (!std::getline(in, line)) return bad("cut short");
    std::istringstream l(line);
    // One above the largest number is allowed: `next` is the lowest number not yet given, so that
    // value means that every number has been used.
    if (!(l >> word >> next) || word != "next" || next < 1 || next > kLargestNumber + 1LL)
      return bad("no next number");
  }
  {
    if (!std::getline(in, line)) return bad("cut short");
    std::istringstream l(line);
    if (!(l >> word >> generation) || word != "generation") return bad("no generation");
  }
  {
    if (!std::getline(in, line)) return bad("cut short");
    std::istringstream l(line);
    if (!(l >> word >> pending) || word != "pending-delete" || pending < 0 ||
        pending > kLargestNumber)
      return bad("no pending-delete line");
  }
  s.next = static_cast<int>(next);
  s.generation = generation;
  s.pendingDelete = static_cast<int>(pending);
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    std::istringstream l(line);
    long long number, kind, size, w, h, dw, dh, cls;
    if (!(l >> word >> number >> kind >> size >> w >> h >> dw >> dh >> cls) || word != "file")
      return bad("a damaged file line");
    if (number < 1 || number > kLargestNumber) return bad("a file number out of range");
    NumberedRecord f;
    f.number = static_cast<int>(number);
    f.record.kind = static_cast<std::int32_t>(kind);
    f.record.size = static_cast<std::uint32_t>(size);
    f.record.width = static_cast<std::uint16_t>(w);
    f.record.height = static_cast<std::uint16_t>(h);
    f.record.deliveredWidth = static_cast<std::uint16_t>(dw);
    f.record.deliveredHeight = static_cast<std::uint16_t>(dh);
    f.record.resolutionClass = static_cast<std::int32_t>(cls);
    // Optional words follow; a file without its length has none known.
    for (std::string extra; l >> extra;) {
      // Seven characters of "length=" and at most 19 digits. The largest such number, 10^19 - 1,
      // is still below 2^64, so stoull cannot throw. Other extra words are dropped here, unlike in
      // version 2.
      if (extra.rfind("length=", 0) == 0 && extra.size() > 7 && extra.size() < 7 + 20 &&
          extra.find_first_not_of("0123456789", 7) == std::string::npos)
        f.length = std::stoull(extra.substr(7));
    }
    s.files.push_back(f);
  }
  // Without the end line the last files might be missing, and their numbers could be given again.
  // The loop below then lifts `next` over every file: with files 12 and 9998 and a next of 13, it
  // becomes 9999.
  if (!ended) return bad("cut short");
  // Version 1 went back to low numbers past 9999; from here on numbers only go up.
  for (const NumberedRecord& f : s.files) s.next = std::max(s.next, f.number + 1);
  *state = std::move(s);
  return true;
}

}  // namespace

// The text has to stay readable by ParseNameState: header first, one item a line, "end" last as
// the proof that nothing was cut off. Free texts go through Escaped because a line's end inside
// one would start a new item.
std::string FormatNameState(const NameState& s) {
  std::ostringstream out;
  out << kHeader << "\n"
      << "camera " << Escaped(s.camera) << "\n"
      << "lineage " << Escaped(s.lineage) << "\n"
      << "next " << s.next << "\n"
      << "generation " << s.generation << "\n"
      << "pending-delete " << s.pendingDelete << "\n";
  if (!s.medium.empty()) out << "medium " << Escaped(s.medium) << "\n";
  for (const NumberedRecord& f : s.files) {
    const FileRecord& r = f.record;
    out << "file number=" << f.number << " kind=" << r.kind << " size=" << r.size
        << " width=" << r.width << " height=" << r.height << " delivered-width=" << r.deliveredWidth
        << " delivered-height=" << r.deliveredHeight << " class=" << r.resolutionClass;
    // Zero means not known, and so does a missing word, so nothing is lost by leaving it out.
    if (f.length != 0) out << " length=" << f.length;
    if (f.downloaded) out << " downloaded=1";
    if (!f.more.empty()) out << " " << f.more;
    out << "\n";
  }
  out << "end\n";
  return out.str();
}

// The first line decides the reader, and both versions then pass the same check of their numbers.
// `state` is assigned only when all of it holds, so a caller keeps its old state on failure.
bool ParseNameState(const std::string& text, NameState* state, std::string* why) {
  std::istringstream in(text);
  std::string line;
  const auto bad = [&](const std::string& what) {
    *why = what;
    return false;
  };
  if (!std::getline(in, line)) return bad("not a state file of ours");
  NameState s;
  if (line == kHeaderVersion1) {
    if (!ParseVersion1(in, &s, why)) return false;
  } else if (line == kHeader) {
    bool haveCamera = false, haveNext = false, haveGeneration = false, havePending = false;
    bool ended = false;
    while (std::getline(in, line)) {
      if (line == "end") {
        ended = true;
        break;
      }
      // A line without a space is all key and has an empty rest. A line with an unknown key is
      // passed over and is not written back at the next save, unlike an unknown word within a file
      // line.
      const std::size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
      long long n = 0;
      if (key == "camera") {
        s.camera = Unescaped(rest);
        haveCamera = true;
      } else if (key == "lineage") {
        s.lineage = Unescaped(rest);
      } else if (key == "medium") {
        s.medium = Unescaped(rest);
      } else if (key == "next") {
        if (!ToNumber(rest, 1, kLargestNumber + 1LL, &n)) return bad("no next number");
        s.next = static_cast<int>(n);
        haveNext = true;
      } else if (key == "generation") {
        // Read through a stream because a generation may exceed the 10^12 at which ToNumber stops.
        // The minus is refused by hand, since extraction into an unsigned value would accept "-1"
        // and wrap it to a huge number.
        std::istringstream l(rest);
        if (rest.empty() || rest[0] == '-' || !(l >> s.generation)) return bad("no generation");
        haveGeneration = true;
      } else if (key == "pending-delete") {
        if (!ToNumber(rest, 0, kLargestNumber, &n)) return bad("no pending-delete line");
        s.pendingDelete = static_cast<int>(n);
        havePending = true;
      } else if (key == "file") {
        NumberedRecord f;
        if (!ParseFileLine(rest, &f, why)) return false;
        s.files.push_back(std::move(f));
      }
      // Any other line is a later version's: ignored.
    }
    if (!ended) return bad("cut short");
    // These four lines are required. A missing lineage or medium is no error and leaves the field
    // as a new NameState has it.
    if (!haveCamera) return bad("no camera line");
    if (!haveNext || !haveGeneration || !havePending) return bad("cut short");
  } else {
    return bad("not a state file of ours");
  }
  // The two rules that numbering rests on: each file's number lies below `next`, and no two files
  // share one. With a next of 13, file 12 passes and file 13 is refused, as it would be given a
  // second time. A version 1 state cannot fail the first rule, because its reader has already
  // raised `next`.
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    if (s.files[i].number >= s.next) return bad("a file number not yet given");
    for (std::size_t j = 0; j < i; ++j)
      if (s.files[j].number == s.files[i].number) return bad("one number given twice");
  }
  *state = std::move(s);
  return true;
}

std::string NewLineage() {
  // Time, process and an address: two numberings started anywhere never share one.
  static std::uint64_t count = 0;
  // The sources are mixed with exclusive or, so one that does not vary on some system does not
  // cancel the others.
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
#if !defined(_WIN32)
  seed ^= static_cast<std::uint64_t>(getpid()) << 40;
#endif
  // The counter goes up with each call, so two calls within one tick of the clock still start from
  // different values.
  seed ^= reinterpret_cast<std::uintptr_t>(&count) + (++count) * 0x9e3779b97f4a7c15ull;
  std::random_device device;
  seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
  // Sixteen hexadecimal digits and the closing zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed));
  return text;
}

// Gives an empty text when no folder can be found, which Open turns into a failure.
std::string StateFolder() {
#if defined(_WIN32)
  // The user's own folder for this machine (not roaming: the numbers are per camera as
  // this machine saw it).
  const char* local = std::getenv("LOCALAPPDATA");
  const bool absolute =
      local != nullptr &&
      ((local[0] != '\0' && local[1] == ':' && (local[2] == '\\' || local[2] == '/')) ||
       (local[0] == '\\' && local[1] == '\\'));
  return absolute ? std::string(local) + "\\kly4qzt" : "";
#endif
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative value is passed over for the same reason, and the home folder is used instead.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kly4qzt";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') home = h;
#if !defined(_WIN32)
  // HOME unset or not absolute, as in some services: the home folder then comes from the user
  // database.
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = pw->pw_dir;
  }
#endif
  if (home.empty()) return "";
  return home + "/.local/state/kly4qzt";
}

#if defined(_WIN32)
constexpr char kFolderSeparator = '\\';
#else
constexpr char kFolderSeparator = '/';
#endif

// Both parts are set by Open, so the path means nothing before it.
std::string NameStateFile::path() const { return folder_ + kFolderSeparator + base_ + ".names"; }

namespace {

// A mark file's text: the highest number given, and each camera's.
struct Mark {
  int highest = 0;
  // Keyed by the CameraBase name, not by the identity: that name has no spaces, so a line can be
  // read back word by word.
  std::map<std::string, int> cameras;
};

// Gives an empty mark, all zeros, unless the text has the right header and reaches its end line.
// An empty line also voids it, while an unknown word or a number out of range only loses that
// line.
Mark MarkIn(const std::string& text) {
  std::istringstream in(text);
  std::string line, word, camera;
  long long n = 0;
  Mark mark;
  if (!std::getline(in, line) || line != kMarkHeader) return {};
  while (std::getline(in, line)) {
    if (line == "end") return mark;
    std::istringstream l(line);
    if (!(l >> word)) return {};
    if (word == "camera" && (l >> camera >> n) && n >= 0 && n <= kLargestNumber)
      mark.cameras[camera] = static_cast<int>(n);
    else if (word == "highest" && (l >> n) && n >= 0 && n <= kLargestNumber)
      mark.highest = static_cast<int>(n);
  }
  return {};  // cut short
}

// A mark of 40 in which one camera has reached 12 gives the header, "highest 40", one line with
// that camera's base name and 12, and "end". The map keeps the cameras in a fixed order.
std::string MarkText(const Mark& mark) {
  std::string text = std::string(kMarkHeader) + "\nhighest " + std::to_string(mark.highest) + "\n";
  for (const auto& [camera, n] : mark.cameras)
    text += "camera " + camera + " " + std::to_string(n) + "\n";
  return text + "end\n";
}

// The camera's state file name without extension: its identity may hold any bytes.
std::string CameraBase(const std::string& camera) {
  // Padded to sixteen digits, so a hash of 0xab still gives a name of full length,
  // camera-00000000000000ab.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(camera)));
  return std::string("camera-") + hex;
}

}  // namespace

#if defined(_WIN32)

namespace {

// Has to be called before any other system call replaces the error. The line's end and full stop
// that the system adds are cut off, so that the text fits at the end of a message.
std::string LastError() {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           GetLastError(), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return std::string(text, n);
}

// A folder, not a link or junction planted at its name.
bool IsRealFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// An ordinary file opened as itself: a link at the name is never followed.
HANDLE OpenOrdinary(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  // The flag opens a link itself and not its target, so the attributes read below are the link's
  // own and it is turned away.
  const HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(h);
    // Set after CloseHandle, so that the caller sees this error. It is not one of the two that
    // ReadFile takes for a missing file, so a refused file does not look like a camera that has no
    // state yet.
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

NameStateFile::~NameStateFile() { Unlock(); }

bool NameStateFile::Open(const std::string& camera, std::string* why) {
  folder_ = StateFolder();
  if (folder_.empty()) {
    *why = "no local application data folder (LOCALAPPDATA)";
    return false;
  }
  // The result is not looked at because an existing folder counts as a failure too; the next test
  // decides. Only the last folder of the path is made.
  CreateDirectoryA(folder_.c_str(), nullptr);  // the user's own, as LOCALAPPDATA is
  if (!IsRealFolder(folder_)) {
    *why = "cannot make " + folder_;
    return false;
  }
  base_ = CameraBase(camera);
  // Not a descriptor here, just a value that is not negative, which is what HighestGiven and
  // CameraMark test for.
  dirFd_ = 0;  // the folder is there
  private_ = true;
  return true;
}

// Tries without blocking every 20 ms until the deadline, so that the wait has an end; a wait of 0
// still makes one attempt. `busy` is set only when another run holds the lock, not for other
// failures.
bool NameStateFile::Lock(double waitSeconds, bool* busy, std::string* why) {
  *busy = false;
  // Not counted: however often Lock was called, one Unlock lets go.
  if (lockFd_ >= 0) return true;
  const std::string name = folder_ + "\\" + base_ + ".lock";
  // Shared for reading and writing, so that a second run can open the file and then finds the byte
  // locked. Without sharing it would fail at opening and never get to wait.
  const HANDLE h = OpenOrdinary(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot open " + name + ": " + LastError();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
    if (!held) {
      *why = "cannot lock " + name + ": " + LastError();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      *busy = true;
      *why = "another run is using this camera";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    CloseHandle(h);
    return false;
  }
  lockHandle_ = h;
  // Only says that the lock is held; the real handle is in lockHandle_.
  lockFd_ = 1;
  return true;
}

void NameStateFile::Unlock() {
  if (lockFd_ < 0) return;
  CloseHandle(static_cast<HANDLE>(lockHandle_));  // lets go of the lock
  lockHandle_ = nullptr;
  lockFd_ = -1;
}

bool NameStateFile::ReadFile(const std::string& name, std::string* text, bool* missing,
                             std::string* why) {
  *missing = false;
  // Shared for deletion too: a run replacing the file meanwhile is not kept from it.
  const HANDLE h =
      OpenOrdinary(folder_ + "\\" + name, GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    *missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    *why = LastError();
    return false;
  }
  LARGE_INTEGER size{};
  // The limit is 1 MiB, tested before anything is read into memory.
  if (!GetFileSizeEx(h, &size) || size.QuadPart > (1 << 20)) {
    CloseHandle(h);
    *why = "not a regular file of a sensible size";
    return false;
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      *why = LastError();
      CloseHandle(h);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, n);
  }
  CloseHandle(h);
  return true;
}

// The text goes to a temporary file in the same folder, which then takes the place of the old one,
// so a run that stops midway leaves the old text whole.
bool NameStateFile::WriteFile(const std::string& name, const std::string& text, std::string* why) {
  const std::string where = folder_ + "\\" + name;
  // The process id keeps two runs from writing to one temporary file, and the leading dot keeps it
  // out of the search for camera-*.names.
  const std::string temp = folder_ + "\\." + name + ".new." + std::to_string(GetCurrentProcessId());
  DeleteFileA(temp.c_str());  // a run of this id that died before its rename
  const HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot write " + temp + ": " + LastError();
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    DWORD n = 0;
    ok = ::WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) &&
         n > 0;
    done += n;
  }
  // Flushed before the rename: otherwise a power cut could leave the final name on a file whose
  // contents never reached the disk.
  ok = ok && FlushFileBuffers(h);
  if (!ok) *why = "cannot write " + where + ": " + LastError();
  CloseHandle(h);
  if (ok && !MoveFileExA(temp.c_str(), where.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = "cannot replace " + where + ": " + LastError();
    ok = false;
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

std::vector<std::string> NameStateFile::CameraStateNames() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder_ + "\\camera-*.names").c_str(), &found);
  // Also the way out when no camera has a state yet.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

bool NameStateFile::RaiseMark(int highest, std::string* why) {
  if (!private_) {
    *why = "no private state folder";
    return false;
  }
  // The mark belongs to all cameras, so a camera's own lock does not cover it: two runs with
  // different cameras could both read the old mark, and the second to write would undo the first
  // one's raise.
  const std::string name = folder_ + "\\names.mark.lock";
  const HANDLE lock = OpenOrdinary(name, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  OVERLAPPED at{};
  // Held only for a read and a write: waiting is short.
  if (lock == INVALID_HANDLE_VALUE || !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    *why = "cannot lock " + name + ": " + LastError();
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    return false;
  }
  const bool ok = RaiseMarkHeld(highest, why);
  CloseHandle(lock);
  return ok;
}
#else

namespace {

std::string Errno() { return std::strerror(errno); }

// Makes every missing folder of `path` (0700), following no link at the last step.
bool MakeFolders(const std::string& path, std::string* why) {
  // Starts at 1 to pass the leading slash. "/home/u/.local" makes /home, /home/u and
  // /home/u/.local in turn. Something that exists without being a folder passes here and is found
  // by the O_DIRECTORY in Open.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot make " + part + ": " + Errno();
      return false;
    }
  }
  return true;
}

}  // namespace

// The folder's descriptor outlives Unlock, since the mark and the other cameras' states can be
// read without the lock.
NameStateFile::~NameStateFile() {
  Unlock();
  if (dirFd_ >= 0) close(dirFd_);
}

bool NameStateFile::Open(const std::string& camera, std::string* why) {
  folder_ = StateFolder();
  if (folder_.empty()) {
    *why = "no home folder";
    return false;
  }
  if (!MakeFolders(folder_, why)) return false;
  // Later file calls go through this descriptor and not the path, so they reach the very folder
  // that is checked below even if its name is moved meanwhile.
  dirFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd_ < 0) {
    *why = "cannot open " + folder_ + ": " + Errno();
    return false;
  }
  base_ = CameraBase(camera);
  struct stat st {};
  // Any right for group or others refuses the folder: 0700 passes, 0755 leaves 055 and does not.
  // Since private_ then stays false, Lock, Read, Write and RaiseMark refuse, while HighestGiven
  // and CameraMark can still read.
  if (fstat(dirFd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Kept open for the mark alone, which is only read.
    *why = folder_ + " is not a private folder of this user";
    return false;
  }
  // A folder we may not write to would only show at the first change; find out now.
  if (faccessat(dirFd_, ".", W_OK, AT_EACCESS) != 0) {
    *why = "cannot write to " + folder_ + ": " + Errno();
    return false;
  }
  private_ = true;
  return true;
}

bool NameStateFile::Lock(double waitSeconds, bool* busy, std::string* why) {
  *busy = false;
  if (lockFd_ >= 0) return true;
  if (!private_) {
    *why = "no private state folder";
    return false;
  }
  const std::string name = base_ + ".lock";
  // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the lock
  // after it is closed here.
  lockFd_ = openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    *why = "cannot open " + folder_ + "/" + name + ": " + Errno();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  while (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // An interrupted call counts as neither held nor failed and is simply tried again.
    const bool held = errno == EWOULDBLOCK;
    if (!held && errno != EINTR) {
      *why = "cannot lock " + folder_ + "/" + name + ": " + Errno();
    } else if (held && std::chrono::steady_clock::now() >= deadline) {
      *busy = true;
      *why = "another run is using this camera";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    close(lockFd_);
    // Back to -1, or the next Lock would take the closed descriptor for a lock it holds.
    lockFd_ = -1;
    return false;
  }
  return true;
}

void NameStateFile::Unlock() {
  if (lockFd_ < 0) return;
  // The lock file itself stays. If it were deleted, a run that had it open could lock the old file
  // while another locks a new one of the same name.
  close(lockFd_);  // lets go of the flock
  lockFd_ = -1;
}

bool NameStateFile::ReadFile(const std::string& name, std::string* text, bool* missing,
                             std::string* why) {
  *missing = false;
  // O_NONBLOCK matters for a pipe at this name: opening it would otherwise wait for a writer,
  // before the test below can turn it away.
  const int fd = openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *why = Errno();
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor and not of the name, so what is checked is what is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20) ||
      st.st_uid != geteuid()) {
    close(fd);
    *why = "not a regular file of this user of a sensible size";
    return false;
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = Errno();
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool NameStateFile::WriteFile(const std::string& name, const std::string& text, std::string* why) {
  const std::string temp = "." + name + ".new." + std::to_string(getpid());
  const std::string where = folder_ + "/" + name;
  unlinkat(dirFd_, temp.c_str(), 0);  // a run of this pid that died before its rename
  // O_EXCL fails if anything has appeared at the name since the unlink, so nothing that exists is
  // written into.
  const int fd = openat(dirFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    *why = "cannot write " + folder_ + "/" + temp + ": " + Errno();
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  // A write may take only part of the text, so it goes on from where the last one stopped.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) *why = "cannot write " + where + ": " + Errno();
  close(fd);
  if (ok && renameat(dirFd_, temp.c_str(), dirFd_, name.c_str()) != 0) {
    *why = "cannot replace " + where + ": " + Errno();
    ok = false;
  }
  if (!ok) {
    unlinkat(dirFd_, temp.c_str(), 0);
    return false;
  }
  // Puts the rename itself on disk. Its result is not reported, because the new text is already in
  // place under its name.
  fsync(dirFd_);
  return true;
}

std::vector<std::string> NameStateFile::CameraStateNames() {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so it gets a copy and dirFd_ stays open.
  const int fd = dup(dirFd_);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return names;
  }
  // The copy shares its reading position with dirFd_, so without this a second listing would begin
  // where the last one ended and find nothing.
  rewinddir(dir);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("camera-", 0) == 0 && name.size() >= 6 &&
        name.compare(name.size() - 6, 6, ".names") == 0)
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool NameStateFile::RaiseMark(int highest, std::string* why) {
  if (!private_) {
    *why = "no private state folder";
    return false;
  }
  // A separate file, because WriteFile replaces names.mark by a rename: a lock on the mark itself
  // would stay with the old file, and the next run would lock the new one.
  const int lock =
      openat(dirFd_, "names.mark.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    *why = "cannot open " + folder_ + "/names.mark.lock: " + Errno();
    return false;
  }
  // Held only for a read and a write: waiting is short.
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *why = "cannot lock " + folder_ + "/names.mark.lock: " + Errno();
      close(lock);
      return false;
    }
  }
  const bool ok = RaiseMarkHeld(highest, why);
  close(lock);
  return ok;
}

#endif

// What is the same on both systems.

bool NameStateFile::Read(std::string* text, bool* missing, std::string* why) {
  *missing = false;
  if (!private_) {
    *why = "no private state folder";
    return false;
  }
  return ReadFile(base_ + ".names", text, missing, why);
}

// Neither Read nor Write looks at the lock. The caller has to hold it from the one to the other,
// or a change saved by another run in between is overwritten.
bool NameStateFile::Write(const std::string& text, std::string* why) {
  if (!private_) {
    *why = "no private state folder";
    return false;
  }
  return WriteFile(base_ + ".names", text, why);
}

// The highest number given by one state file, which is one below its next: a next of 13 gives 12.
// A file that cannot be read or parsed gives 0, and so does the sample camera, whose numbers do
// not count for the user's cameras.
int NameStateFile::GivenIn(const std::string& name) {
  std::string text, why;
  bool missing = false;
  NameState state;
  if (!ReadFile(name, &text, &missing, &why) || !ParseNameState(text, &state, &why) ||
      state.camera == kSampleCamera)
    return 0;
  return state.next - 1;
}

// The larger of the mark and every camera's own state: a mark of 40 and states with a next of 13
// and of 58 give 57. Needs only the open folder, not the lock or a private folder.
int NameStateFile::HighestGiven() {
  if (dirFd_ < 0) return 0;
  std::string text, why;
  bool missing = false;
  int highest = ReadFile(kMarkFile, &text, &missing, &why) ? MarkIn(text).highest : 0;
  // Every camera's numbering too: what was given before the mark was written.
  for (const std::string& name : CameraStateNames()) highest = std::max(highest, GivenIn(name));
  return highest;
}

// The highest number noted for this camera, which outlasts its state file. Zero also stands for a
// mark that cannot be read or has no entry for it.
int NameStateFile::CameraMark() {
  std::string text, why;
  bool missing = false;
  if (dirFd_ < 0 || !ReadFile(kMarkFile, &text, &missing, &why)) return 0;
  const Mark mark = MarkIn(text);
  const auto it = mark.cameras.find(base_);
  return it == mark.cameras.end() ? 0 : it->second;
}

// The caller holds names.mark.lock, as this reads the mark, changes it and writes it back. `why`
// may be filled even on success, when there was no mark to read.
bool NameStateFile::RaiseMarkHeld(int highest, std::string* why) {
  std::string text;
  bool missing = false;
  Mark mark = ReadFile(kMarkFile, &text, &missing, why) ? MarkIn(text) : Mark{};
  // Adds the camera with 0 when it has no entry yet; the reference then changes the map in place.
  int& mine = mark.cameras[base_];
  // Both figures have to cover the number before the write is skipped. With a highest of 40 and
  // this camera at 12, raising to 20 leaves the 40 alone and still writes 20 for the camera.
  // Neither figure ever goes down.
  if (highest <= mark.highest && highest <= mine) return true;
  mark.highest = std::max(mark.highest, highest);
  mine = std::max(mine, highest);
  return WriteFile(kMarkFile, MarkText(mark), why);
}

}  // namespace kly::names
