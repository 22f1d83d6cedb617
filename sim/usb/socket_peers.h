// The connections of one of this process's unix sockets, seen from the kernel's side:
// umockdev gives each file of the node a connection to the node's socket, but it does
// not always notice when the program at the other end dies in the middle of an ioctl.
// The kernel knows: each accepted connection is a socket of its own, and one whose
// other end is gone reads as closed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kly::sim::usb {

struct SocketPeer {
  ino_t socket = 0;   // the accepted connection's socket, unique while it exists
  bool open = false;  // its other end is still open
};

// The connections of this process accepted on the socket bound at `path`.
std::vector<SocketPeer> SocketPeers(const std::string& path);

}  // namespace kly::sim::usb
