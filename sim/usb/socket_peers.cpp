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

std::vector<SocketPeer> SocketPeers(const std::string& path) {
  std::vector<SocketPeer> peers;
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
    // The listening socket is bound to the same address: not a connection.
    int listening = 0;
    socklen_t listeningLength = sizeof listening;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening,
                     &listeningLength) != 0 ||
        listening != 0)
      continue;
    // The peer's end closed, even with bytes of it still unread here.
    pollfd p{static_cast<int>(fd), POLLRDHUP, 0};
    const bool open = ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    peers.push_back({st.st_ino, open});
  }
  ::closedir(fds);
  return peers;
}

}  // namespace kly::sim::usb
