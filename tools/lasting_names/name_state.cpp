#include "name_state.h"

#include <cstdlib>
#include <sstream>

#if !defined(_WIN32)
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

constexpr char kHeader[] = "kly4qzt lasting names 1";
constexpr int kLargestNumber = 9999;  // the names have four digits

// FNV-1a, 64 bits: a file name for the camera's identity, which may hold any bytes.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string FormatNameState(const NameState& s) {
  std::ostringstream out;
  out << kHeader << "\n"
      << "camera " << s.camera << "\n"
      << "next " << s.next << "\n"
      << "generation " << s.generation << "\n"
      << "pending-delete " << s.pendingDelete << "\n";
  for (const NumberedRecord& f : s.files) {
    const FileRecord& r = f.record;
    out << "file " << f.number << " " << r.kind << " " << r.size << " " << r.width << " "
        << r.height << " " << r.deliveredWidth << " " << r.deliveredHeight << " "
        << r.resolutionClass << (f.length != 0 ? " length=" + std::to_string(f.length) : "")
        << "\n";
  }
  out << "end\n";
  return out.str();
}

bool ParseNameState(const std::string& text, NameState* state, std::string* why) {
  std::istringstream in(text);
  std::string line;
  NameState s;
  const auto bad = [&](const std::string& what) {
    *why = what;
    return false;
  };
  if (!std::getline(in, line) || line != kHeader) return bad("not a state file of ours");
  if (!std::getline(in, line) || line.rfind("camera ", 0) != 0) return bad("no camera line");
  s.camera = line.substr(7);
  long long next = 0, pending = -1;
  unsigned long long generation = 0;
  std::string word;
  {
    if (!std::getline(in, line)) return bad("cut short");
    std::istringstream l(line);
    if (!(l >> word >> next) || word != "next" || next < 1 || next > kLargestNumber + 1)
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
    if (!(l >> word >> pending) || word != "pending-delete" || pending < 0 || pending > kLargestNumber)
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
    for (const NumberedRecord& f : s.files)
      if (f.number == number) return bad("one number given twice");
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
      if (extra.rfind("length=", 0) == 0 && extra.size() > 7 && extra.size() < 7 + 20 &&
          extra.find_first_not_of("0123456789", 7) == std::string::npos)
        f.length = std::stoull(extra.substr(7));
    }
    s.files.push_back(f);
  }
  if (!ended) return bad("cut short");
  *state = std::move(s);
  return true;
}

std::string StateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kly4qzt";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') home = h;
#if !defined(_WIN32)
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = pw->pw_dir;
  }
#endif
  if (home.empty()) return "";
  return home + "/.local/state/kly4qzt";
}

std::string NameStateFile::path() const { return folder_ + "/" + base_ + ".names"; }

#if defined(_WIN32)

// The Windows tools keep names for the length of a run.
NameStateFile::~NameStateFile() = default;
bool NameStateFile::Open(const std::string&, std::string* why) {
  why->clear();
  return false;
}
bool NameStateFile::Lock(double, bool*, std::string*) { return false; }
void NameStateFile::Unlock() {}
bool NameStateFile::Read(std::string*, bool*, std::string*) { return false; }
bool NameStateFile::Write(const std::string&, std::string*) { return false; }

#else

namespace {

std::string Errno() { return std::strerror(errno); }

// Makes every missing folder of `path` (0700), following no link at the last step.
bool MakeFolders(const std::string& path, std::string* why) {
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
  dirFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd_ < 0) {
    *why = "cannot open " + folder_ + ": " + Errno();
    return false;
  }
  struct stat st {};
  if (fstat(dirFd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = folder_ + " is not a private folder of this user";
    close(dirFd_);
    dirFd_ = -1;
    return false;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(camera)));
  base_ = std::string("camera-") + hex;
  // A folder we may not write to would only show at the first change; find out now.
  if (faccessat(dirFd_, ".", W_OK, AT_EACCESS) != 0) {
    *why = "cannot write to " + folder_ + ": " + Errno();
    close(dirFd_);
    dirFd_ = -1;
    return false;
  }
  return true;
}

bool NameStateFile::Lock(double waitSeconds, bool* busy, std::string* why) {
  *busy = false;
  if (lockFd_ >= 0) return true;
  const std::string name = base_ + ".lock";
  lockFd_ = openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    *why = "cannot open " + folder_ + "/" + name + ": " + Errno();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  while (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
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
    lockFd_ = -1;
    return false;
  }
  return true;
}

void NameStateFile::Unlock() {
  if (lockFd_ < 0) return;
  close(lockFd_);  // lets go of the flock
  lockFd_ = -1;
}

bool NameStateFile::Read(std::string* text, bool* missing, std::string* why) {
  *missing = false;
  const std::string name = base_ + ".names";
  const int fd = openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *why = Errno();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    close(fd);
    *why = "not a regular file of a sensible size";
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

bool NameStateFile::Write(const std::string& text, std::string* why) {
  const std::string name = base_ + ".names";
  const std::string temp = "." + base_ + ".new." + std::to_string(getpid());
  unlinkat(dirFd_, temp.c_str(), 0);  // a run of this pid that died before its rename
  const int fd = openat(dirFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    *why = "cannot write " + folder_ + "/" + temp + ": " + Errno();
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) *why = "cannot write " + path() + ": " + Errno();
  close(fd);
  if (ok && renameat(dirFd_, temp.c_str(), dirFd_, name.c_str()) != 0) {
    *why = "cannot replace " + path() + ": " + Errno();
    ok = false;
  }
  if (!ok) {
    unlinkat(dirFd_, temp.c_str(), 0);
    return false;
  }
  fsync(dirFd_);
  return true;
}

#endif

}  // namespace kly::names
