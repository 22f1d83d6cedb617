#include "safe_output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "interrupt_cleanup.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace klycam {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kProbeBytes = 4096;

constexpr std::size_t kLongestName = 255;  // bytes in one name, on every common file system
constexpr std::size_t kSuffixBytes = 12;   // ".XXXXXX.part"

// NAME.XXXXXX.part: unique, beside the target, and plainly a part of NAME. A name too
// long for the suffix is cut (between characters) for the temporary only.
std::string TemporaryName(const std::string& full) {
  std::string name = full;
  if (name.size() + kSuffixBytes > kLongestName) {
    std::size_t keep = kLongestName - kSuffixBytes;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  static std::random_device device;
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kChars[device() % (sizeof kChars - 1)];
  return name + "." + suffix + ".part";
}

std::string Joined(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).string();
}

}  // namespace

SafeOutputFile::~SafeOutputFile() { Discard(); }

#if defined(_WIN32)

bool SafeOutputFile::Create(const std::string& directory, const std::string& name,
                            std::string* error) {
  Discard();
  directory_ = directory;
  name_ = name;
  path_ = Joined(directory, name);
  InterruptGuard guard;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary_ = Joined(directory, TemporaryName(name));
    HANDLE h = CreateFileA(temporary_.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      slot_ = RegisterTemporary(-1, temporary_);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  *error = "error " + std::to_string(GetLastError());
  temporary_.clear();
  return false;
}

void SafeOutputFile::MatchModeAndOwner(const std::string&) {}

bool SafeOutputFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD done = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(static_cast<HANDLE>(handle_), p, chunk, &done, nullptr) || done == 0) {
      *error = "error " + std::to_string(GetLastError());
      return false;
    }
    p += done;
    size -= done;
  }
  return true;
}

std::string SafeOutputFile::WriterPath() const { return temporary_; }

std::string SafeOutputFile::ProbeWrite() {
  const std::vector<char> probe(kProbeBytes, 0);
  SetFilePointer(static_cast<HANDLE>(handle_), 0, nullptr, FILE_END);
  DWORD done = 0;
  if (WriteFile(static_cast<HANDLE>(handle_), probe.data(), kProbeBytes, &done, nullptr) &&
      done == kProbeBytes)
    return "";
  return "error " + std::to_string(GetLastError());
}

std::uint64_t SafeOutputFile::Size() const {
  LARGE_INTEGER size{};
  return GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? size.QuadPart : 0;
}

std::uint64_t SafeOutputFile::FreeBytes() const {
  ULARGE_INTEGER free{};
  return GetDiskFreeSpaceExA(directory_.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

Placement SafeOutputFile::Place(bool replace, std::string* error, void (*placed)()) {
  InterruptGuard guard;
  const bool flushed = FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!flushed) {
    *error = "error " + std::to_string(GetLastError());
    Discard();
    return Placement::kFailed;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (MoveFileExA(temporary_.c_str(), path_.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    if (placed != nullptr) placed();
    UnregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return Placement::kPlaced;
  }
  const DWORD why = GetLastError();
  if (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS) {
    *error = kExistsReason;
    return Placement::kExists;
  }
  Discard();
  *error = "error " + std::to_string(why);
  return Placement::kFailed;
}

void SafeOutputFile::Discard() {
  InterruptGuard guard;
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
  UnregisterTemporary(slot_);
  slot_ = -1;
}

bool OutputNameTaken(const std::string& directory, const std::string& name) {
  return GetFileAttributesA(Joined(directory, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else

namespace {
std::string SystemReason(int error) { return std::strerror(error); }
}  // namespace

bool SafeOutputFile::Create(const std::string& directory, const std::string& name,
                            std::string* error) {
  Discard();
  directory_ = directory;
  name_ = name;
  path_ = Joined(directory, name);
  // Everything after this goes through the folder's descriptor: the folder that was
  // checked is the one written to.
  directoryFd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd_ < 0) {
    *error = SystemReason(errno);
    return false;
  }
  InterruptGuard guard;
  int why = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temporary = TemporaryName(name);
    // O_EXCL never opens what is there, a link included; O_NOFOLLOW says so twice.
    fd_ = openat(directoryFd_, temporary.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = temporary;
      slot_ = RegisterTemporary(directoryFd_, temporary_);
      return true;
    }
    why = errno;
    if (why != EEXIST) break;
  }
  *error = SystemReason(why);
  close(directoryFd_);
  directoryFd_ = -1;
  return false;
}

void SafeOutputFile::MatchModeAndOwner(const std::string& path) {
  // Only a regular file's: never what a link planted at the name points to.
  struct stat old {};
  if (fd_ < 0 || lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  // The owner first: changing it may clear the set-id bits that the mode then restores.
  // Only root may give a file away; anyone else keeps their own.
  if (fchown(fd_, old.st_uid, old.st_gid) != 0) {
    if (fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a member of the group either: the file stays the user's own.
    }
  }
  fchmod(fd_, old.st_mode & 07777);
}

bool SafeOutputFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemReason(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string SafeOutputFile::WriterPath() const {
  // The descriptor's own name: whatever happens to the folder's entries meanwhile, the
  // writer opens the file made here.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (access(self.c_str(), F_OK) == 0) return self;
  return Joined(directory_, temporary_);
}

std::string SafeOutputFile::ProbeWrite() {
  const std::vector<std::uint8_t> probe(kProbeBytes, 0);
  const off_t end = static_cast<off_t>(Size());
  ssize_t n = 0;
  do {
    n = pwrite(fd_, probe.data(), probe.size(), end);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(probe.size())) {
    // The probe does not stay in the file; what it found holds either way.
    const int cut = ftruncate(fd_, end);
    static_cast<void>(cut);
    return "";
  }
  return SystemReason(n < 0 ? errno : ENOSPC);
}

std::uint64_t SafeOutputFile::Size() const {
  struct stat s {};
  return fd_ >= 0 && fstat(fd_, &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
}

std::uint64_t SafeOutputFile::FreeBytes() const {
  struct statvfs s {};
  if (fstatvfs(fd_ >= 0 ? fd_ : directoryFd_, &s) != 0) return 0;
  return std::uint64_t{s.f_bavail} * s.f_frsize;
}

Placement SafeOutputFile::Place(bool replace, std::string* error, void (*placed)()) {
  // On the disk before it has its name: a crash leaves the old file or the new one.
  const bool synced = fsync(fd_) == 0 || errno == EINVAL;
  const int syncErrno = errno;
  const bool closed = close(fd_) == 0;
  const int closeErrno = errno;
  fd_ = -1;
  if (!synced || !closed) {
    *error = SystemReason(!synced ? syncErrno : closeErrno);
    Discard();
    return Placement::kFailed;
  }
  // An interruption waits for the name and the registration to change together.
  InterruptGuard guard;
  int why = 0;
  bool linked = false;
  if (replace) {
    // rename replaces a link planted at the name; it never writes through it.
    if (renameat(directoryFd_, temporary_.c_str(), directoryFd_, name_.c_str()) != 0) why = errno;
  } else if (renameat2(directoryFd_, temporary_.c_str(), directoryFd_, name_.c_str(),
                       RENAME_NOREPLACE) != 0) {
    why = errno;
    if (why == EINVAL || why == ENOSYS || why == ENOTSUP) {
      // A file system without the flag: a new hard link fails just as atomically when
      // the name is taken.
      linked = linkat(directoryFd_, temporary_.c_str(), directoryFd_, name_.c_str(), 0) == 0;
      why = linked ? 0 : errno;
    }
  }
  if (why == 0) {
    if (placed != nullptr) placed();
    if (linked) unlinkat(directoryFd_, temporary_.c_str(), 0);
    // The new name on the disk too: a crash after this keeps it. A folder that cannot be
    // synced (some file systems refuse) still has the file.
    const int folderSynced = fsync(directoryFd_);
    static_cast<void>(folderSynced);
    UnregisterTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    Discard();
    return Placement::kPlaced;
  }
  if (why == EEXIST) {
    // Kept until discarded, so that the caller may compare it with the file in the way.
    *error = kExistsReason;
    return Placement::kExists;
  }
  Discard();
  *error = SystemReason(why);
  return Placement::kFailed;
}

void SafeOutputFile::Discard() {
  InterruptGuard guard;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlinkat(directoryFd_, temporary_.c_str(), 0);
  temporary_.clear();
  UnregisterTemporary(slot_);
  slot_ = -1;
  if (directoryFd_ >= 0) close(directoryFd_);
  directoryFd_ = -1;
}

bool OutputNameTaken(const std::string& directory, const std::string& name) {
  struct stat s {};
  return lstat(Joined(directory, name).c_str(), &s) == 0;
}

#endif

Placement WriteOutputFileSafely(const std::string& directory, const std::string& name,
                                const void* data, std::size_t size, bool replace, std::string* path,
                                std::string* error) {
  SafeOutputFile file;
  *path = Joined(directory, name);
  if (!file.Create(directory, name, error)) return Placement::kFailed;
  if (replace) file.MatchModeAndOwner(*path);
  if (!file.Write(data, size, error)) return Placement::kFailed;
  return file.Place(replace, error);
}

}  // namespace klycam
