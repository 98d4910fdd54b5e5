// The relaunch signal over a loopback TCP socket, on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/win_error.h"
#include "platform/relaunch_channel.h"
#include "platform/win32/winsock.h"

namespace tovalen {

namespace {

const char* const LOOPBACK = "127.0.0.1";
constexpr int IPC_BACKLOG = 2;
constexpr int IPC_READ_MAX = 16;
// A peer that connects and stays silent is dropped after this long, so it cannot hold the one
// connection the server serves at a time and shut out the next relaunch.
constexpr int IPC_READ_TIMEOUT_MS = 2000;
// After a failed accept (out of resources, say), a short pause keeps the loop from spinning.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, LOOPBACK, &addr.sin_addr);
  return addr;
}

class SocketCloser {
 public:
  explicit SocketCloser(SOCKET s) : s_(s) {}
  ~SocketCloser() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  SOCKET s_;
};

// Waits until `s` can be written (a finished connect or room to send); false on a time-out or
// a failed connect.
bool writable_within(SOCKET s, int timeout_ms) {
  fd_set wr, ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, nullptr, &wr, &ex, &tv) == 1 && FD_ISSET(s, &wr);
}

bool readable_within(SOCKET s, int timeout_ms) {
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(s, &rd);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, &rd, nullptr, nullptr, &tv) == 1;
}

void serve_one(SOCKET conn, const std::function<void(std::string_view)>& on_message) {
  SocketCloser closer(conn);
  // A wait before the read rather than SO_RCVTIMEO, which Wine does not apply to recv.
  if (!readable_within(conn, IPC_READ_TIMEOUT_MS)) return;
  char buf[IPC_READ_MAX];
  const int n = ::recv(conn, buf, sizeof buf, 0);
  if (n > 0) on_message(std::string_view(buf, static_cast<std::size_t>(n)));
}

class WinsockRelaunchChannel final : public RelaunchChannel {
 public:
  std::string serve(int port, const std::function<void(std::string_view)>& on_message) override {
    winsock_start();
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
      throw std::runtime_error("relaunch server socket: " + win_error_text(::WSAGetLastError()));
    SocketCloser closer(s);
    // Exclusive: on Windows a plain SO_REUSEADDR would let another program take over the port.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    sockaddr_in addr = loopback(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, IPC_BACKLOG) != 0)
      return win_error_text(::WSAGetLastError());
    for (;;) {
      SOCKET conn = ::accept(s, nullptr, nullptr);
      if (conn == INVALID_SOCKET) {
        std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
        continue;
      }
      serve_one(conn, on_message);
    }
  }

  bool send(int port, std::string_view message, std::chrono::milliseconds timeout) override {
    try {
      winsock_start();
    } catch (...) {
      return false;
    }
    const int ms = static_cast<int>(timeout.count());
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return false;
    SocketCloser closer(s);
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return false;
    sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK)
      return false;
    if (!writable_within(s, ms)) return false;
    std::size_t sent = 0;
    while (sent < message.size()) {
      const int n = ::send(s, message.data() + sent, static_cast<int>(message.size() - sent), 0);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (::WSAGetLastError() != WSAEWOULDBLOCK || !writable_within(s, ms)) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<RelaunchChannel> make_relaunch_channel() {
  return std::make_shared<WinsockRelaunchChannel>();
}

}  // namespace tovalen
