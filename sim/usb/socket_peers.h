// The programs connected to one of this process's unix sockets, seen from the kernel's
// side: umockdev gives each file of the node a connection to the node's socket, but it
// does not always notice when the program at the other end dies in the middle of an
// ioctl. The kernel knows: the connection's peer credentials name its process, and a
// connection whose other end is gone reads as closed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kly::sim::usb {

// Process id -> connections of this process accepted on the socket bound at `path`;
// `openOnly`: only those whose other end is still open.
std::map<pid_t, std::size_t> SocketPeers(const std::string& path, bool openOnly);

}  // namespace kly::sim::usb
