#pragma once
// A TCP port on 127.0.0.1 that nothing listened on a moment ago, on Winsock.
#include <winsock2.h>

#include <cstdint>

#include "platform/win32/winsock.h"

namespace tovalen::test {

inline std::uint16_t win_free_port() {
  winsock_start();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(s);
  return ntohs(a.sin_port);
}

}  // namespace tovalen::test
