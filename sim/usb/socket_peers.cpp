#include "usb/socket_peers.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kly::sim::usb {

std::map<pid_t, std::size_t> SocketPeers(const std::string& path, bool openOnly) {
  std::map<pid_t, std::size_t> peers;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return peers;
  const int own = ::dirfd(fds);
  while (const dirent* e = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // An accepted connection carries the address the listening socket is bound to.
    sockaddr_un name{};
    socklen_t length = sizeof name;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
        name.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path) ||
        std::strncmp(name.sun_path, path.c_str(), sizeof name.sun_path) != 0)
      continue;
    // The listening socket answers SO_PEERCRED with its own process: not a peer.
    int listening = 0;
    socklen_t listeningLength = sizeof listening;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening,
                     &listeningLength) != 0 ||
        listening != 0)
      continue;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peer.pid <= 0)
      continue;
    if (openOnly) {
      // The peer's end closed, even with bytes of it still unread here.
      pollfd p{static_cast<int>(fd), POLLRDHUP, 0};
      if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) continue;
    }
    ++peers[peer.pid];
  }
  ::closedir(fds);
  return peers;
}

}  // namespace kly::sim::usb
