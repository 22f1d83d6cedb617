/*
 * Fills a temporary file, then gives it its final name with link(), which makes the step from
 * absent to complete a single one. A failure on the way removes the temporary and reports the
 * errno of the step that failed.
 */
#include "new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace klycam_vcam {
namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool WriteNewFile(const std::string& path, const std::string& contents, std::string* error) {
  const std::size_t slash = path.rfind('/');
  // The temporary shares the target's folder because a hard link cannot cross file systems. For
  // logs/a.txt the folder is "logs/", slash kept.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string pattern = folder + (slash == std::string::npos ? "/" : "") + ".klycam-vcam-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());  // O_EXCL: never a file someone planted
  if (fd < 0) return Fail(error, "cannot create a file in " + folder);
  const std::string temporary = name.data();

  // mkstemp makes it 0600; a log is as readable as any file the user makes.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once; 022 gives mode 0644.
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t done = 0; ok && done < contents.size();) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) {
    // close and unlink may overwrite errno, which Fail reads.
    const int saved = errno;
    close(fd);
    unlink(temporary.c_str());
    errno = saved;
    return Fail(error, "cannot write " + path);
  }
  if (close(fd) != 0) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return Fail(error, "cannot write " + path);
  }
  // link() fails on any existing name, a dangling link included.
  if (link(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return Fail(error, "cannot write " + path);
  }
  // Only the temporary name goes; the contents stay under path.
  unlink(temporary.c_str());
  return true;
}

}  // namespace klycam_vcam
