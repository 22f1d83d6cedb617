// klycam trace: the trace viewer. Binds the per-user datagram socket that the library
// sends its trace lines to and prints each line as it arrives.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/trace_channel.h"
#include "command.h"
#include "platform/posix/posix_platform.h"

namespace klycam {
namespace {

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

}  // namespace

int RunTrace(Invocation& inv) {
  long limit = -1;  // lines to print before leaving; -1 until interrupted
  if (const int status = ParseTraceOptions(inv, &limit); status != kExitOk) return status;

  const std::string folder = kly::posix::RuntimeDirectory();
  if (folder.empty() || !kly::posix::EnsurePrivateDirectory(folder))
    return Fail("cannot use the private folder " + folder);
  const std::string path = folder + "/" + kly::kTraceViewerTitle;

  // A socket left by a viewer that died is ours to replace; anything else is not.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      return Fail(path + " exists and is not this user's trace socket");
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path) return Fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const mode_t old = umask(077);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old);
  if (bound != 0) {
    close(fd);
    return Fail("cannot listen on " + path + ": " + std::strerror(errno));
  }

  struct sigaction sa {};
  sa.sa_handler = RequestStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (inv.progress) std::fprintf(stderr, "klycam: listening for trace lines on %s\n", path.c_str());
  std::fflush(stderr);

  char line[kly::kTraceTextBytes + 1];
  while (!stopRequested && limit != 0) {
    const ssize_t n = recv(fd, line, sizeof line - 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    line[n] = '\0';  // the line carries its own zero; this guards a foreign sender
    std::printf("%s\n", line);
    std::fflush(stdout);
    if (limit > 0) --limit;
  }
  close(fd);
  unlink(path.c_str());
  return kExitOk;
}

}  // namespace klycam
