// The trace sink on the host: a datagram socket named for the viewer in the user's
// private runtime folder. The viewer binds it; the library only sends.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kly::posix {
namespace {

constexpr TraceTarget kViewerPresent = 1;

std::string SocketPath(const char* title) {
  const std::string folder = RuntimeDirectory();
  if (folder.empty() || !EnsurePrivateDirectory(folder)) return {};
  return folder + "/" + title;
}

std::string lastViewerPath;

}  // namespace

TraceTarget PosixPlatform::FindTraceViewer(const char* title) {
  lastViewerPath = SocketPath(title);
  if (lastViewerPath.empty()) return 0;
  struct stat st{};
  // Only a socket of this user's counts as the viewer.
  if (lstat(lastViewerPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    return 0;
  return kViewerPresent;
}

void PosixPlatform::SendTraceData(TraceTarget viewer, std::uint32_t, std::uint32_t cbData,
                                  const void* lpData) {
  if (viewer != kViewerPresent || lastViewerPath.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (lastViewerPath.size() + 1 > sizeof address.sun_path) return;
  std::memcpy(address.sun_path, lastViewerPath.c_str(), lastViewerPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A viewer that went away makes the send fail quietly.
  sendto(fd, lpData, cbData, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
         sizeof address);
  close(fd);
}

}  // namespace kly::posix
