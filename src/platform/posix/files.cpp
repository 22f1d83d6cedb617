// Files and folders on the host: the temporary path, the private cache folder, directory
// search, cache files that never follow a link, and the caller's output files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

bool CopyName(const char* from, char* to, std::size_t capacity) {
  const std::size_t n = std::strlen(from);
  if (n + 1 > capacity) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

// Opens without blocking (a FIFO would wait for its other end, with the lock held) and
// keeps the descriptor only for a regular file; then reads and writes block as usual.
int OpenRegularFile(const char* path, int flags, mode_t mode = 0) {
  const int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

OsHandle FromFd(int fd) { return fd < 0 ? kInvalidHandle : static_cast<OsHandle>(fd); }
int ToFd(OsHandle handle) { return handle == kInvalidHandle ? -1 : static_cast<int>(handle); }

}  // namespace

std::size_t SystemPlatform::TempPath(char* buffer, std::size_t capacity) {
  // The user's temporary directory as the system names it, with its separator.
  const std::string path = posix::TemporaryFolder();
  if (path.size() + 1 > capacity) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return path.size();
}

bool SystemPlatform::CreateCacheDirectory(const char* path) {
  return posix::EnsurePrivateDirectory(path);
}

bool SystemPlatform::RemoveDirectory(const char* path) { return rmdir(path) == 0; }

FindHandle SystemPlatform::FindFirstFile(const char* pattern, char* name, std::size_t capacity) {
  // The library searches "<folder>/*.*": every entry of the folder.
  std::string folder = pattern;
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return 0;
  folder.resize(slash == 0 ? 1 : slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  const auto search = reinterpret_cast<FindHandle>(dir);
  if (!FindNextFile(search, name, capacity)) {
    closedir(dir);
    return 0;
  }
  return search;
}

bool SystemPlatform::FindNextFile(FindHandle search, char* name, std::size_t capacity) {
  // The search handle is the DIR* that FindFirstFile handed out.
  DIR* dir = reinterpret_cast<DIR*>(search);  // NOLINT(performance-no-int-to-ptr)
  while (dirent* entry = readdir(dir)) {
    if (CopyName(entry->d_name, name, capacity)) return true;
  }
  return false;
}

void SystemPlatform::FindClose(FindHandle search) {
  if (search != 0) closedir(reinterpret_cast<DIR*>(search));  // NOLINT(performance-no-int-to-ptr)
}

OsHandle SystemPlatform::CreateCacheFile(const char* path) {
  // Truncated only once it is known to be a regular file.
  const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return kInvalidHandle;
  }
  return FromFd(fd);
}

OsHandle SystemPlatform::OpenCacheFile(const char* path) {
  return FromFd(OpenRegularFile(path, O_RDONLY));
}

OsHandle SystemPlatform::CreateOutputFile(const char* path) {
  // An ordinary file of the user's, permissions from the umask; POSIX has no share modes.
  return FromFd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

bool SystemPlatform::WriteFile(OsHandle file, const void* data, std::uint32_t bytes,
                               std::uint32_t* written) {
  *written = 0;
  const auto* p = static_cast<const unsigned char*>(data);
  while (*written < bytes) {
    const ssize_t n = write(ToFd(file), p + *written, bytes - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<std::uint32_t>(n);
  }
  return true;
}

bool SystemPlatform::ReadFile(OsHandle file, void* data, std::uint32_t bytes, std::uint32_t* got) {
  *got = 0;
  auto* p = static_cast<unsigned char*>(data);
  while (*got < bytes) {
    const ssize_t n = read(ToFd(file), p + *got, bytes - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // end of file: a short count, as ReadFile reports it
    *got += static_cast<std::uint32_t>(n);
  }
  return true;
}

bool SystemPlatform::SeekToStart(OsHandle file) { return lseek(ToFd(file), 0, SEEK_SET) == 0; }

void SystemPlatform::CloseFile(OsHandle file) {
  if (file != kInvalidHandle) close(ToFd(file));
}

bool SystemPlatform::IdentifyFile(OsHandle file, FileIdentity* identity) {
  struct stat st {};
  if (fstat(ToFd(file), &st) != 0) return false;
  identity->volume = static_cast<std::uint64_t>(st.st_dev);
  identity->index = static_cast<std::uint64_t>(st.st_ino);
  identity->size = static_cast<std::uint64_t>(st.st_size);
  identity->writeTime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool SystemPlatform::DeleteFile(const char* path) { return unlink(path) == 0; }

}  // namespace kly
