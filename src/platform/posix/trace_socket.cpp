// The trace sink on the host: a datagram socket named for the viewer in the user's
// private runtime folder. The viewer binds it; the library only sends.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly {
namespace {

constexpr TraceTarget kViewerPresent = 1;

std::string SocketPath(const char* title) {
  const std::string folder = posix::RuntimeDirectory();
  if (folder.empty() || !posix::EnsurePrivateDirectory(folder)) return {};
  return folder + "/" + title;
}

// The socket connected to the viewer found by the last lookup, or -1.
int viewerSocket = -1;

void ForgetViewer() {
  if (viewerSocket >= 0) close(viewerSocket);
  viewerSocket = -1;
}

}  // namespace

TraceTarget SystemPlatform::FindTraceViewer(const char* title) {
  ForgetViewer();
  const std::string path = SocketPath(title);
  if (path.empty()) return 0;
  struct stat st {};
  // Only a socket of this user's counts as the viewer.
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // A socket file left by a viewer that died refuses the connection: no viewer.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  viewerSocket = fd;
  return kViewerPresent;
}

void SystemPlatform::SendTraceData(TraceTarget viewer, std::uint32_t, std::uint32_t cbData,
                                   const void* lpData) {
  if (viewer != kViewerPresent || viewerSocket < 0) return;
  // A viewer that went away since the lookup makes the send fail quietly.
  send(viewerSocket, lpData, cbData, MSG_NOSIGNAL);
  ForgetViewer();
}

}  // namespace kly
