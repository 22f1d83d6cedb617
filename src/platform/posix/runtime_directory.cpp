// The user's temporary folder and the private folder in it where the lock file and the
// trace socket live. Plain functions, so that klycam (the trace viewer) finds the same
// folder as the library without reaching into it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly::posix {

std::string TemporaryFolder() {
  std::string path = "/tmp/";
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') {
    path = env;
    if (path.back() != '/') path += '/';
  }
  return path;
}

bool EnsurePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string RuntimeDirectory() {
  const std::string temp = TemporaryFolder();
  if (temp.size() + 1 > 1024) return {};  // as TempPath refuses it
  return temp + "kly4qzt-" + std::to_string(geteuid());
}

}  // namespace kly::posix
