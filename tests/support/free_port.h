#pragma once
// A TCP port on 127.0.0.1 that nothing listened on a moment ago: the kernel's choice, bound and
// released at once. For a server of a test's own, or for a peer that refuses connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tovalen::test {

// A TCP socket bound to 127.0.0.1 on a port of the kernel's choice, and that port.
inline int bound_loopback_socket(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(bound_loopback_socket(port));
  return port;
}

}  // namespace tovalen::test
