// The relaunch signal over a loopback TCP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/linux/tcp_socket_owner.h"
#include "platform/relaunch_channel.h"

namespace tovalen {

namespace {

const char* const LOOPBACK = "127.0.0.1";
constexpr int IPC_BACKLOG = 2;
constexpr std::size_t IPC_READ_MAX = 16;
// A peer that connects and stays silent is dropped after this long, so it cannot hold the one
// connection the server serves at a time and shut out the next relaunch.
constexpr int IPC_READ_TIMEOUT_S = 2;
// After a failed accept (out of descriptors, say), a short pause keeps the loop from spinning.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, LOOPBACK, &addr.sin_addr);
  return addr;
}

// Connects within the time limit; -1 on any failure.
int connect_within(int port, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, timeout_ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool send_within(int fd, const char* data, std::size_t size, int timeout_ms) {
  std::size_t sent = 0;
  while (sent < size) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection: one read of at most 16 bytes, bounded in time. The sender is looked up after
// the read, while a sender that waits for our close still holds its end open.
void serve_one(int conn, const RelaunchChannel::SenderAwareHandler& on_message) {
  timeval tv{};
  tv.tv_sec = IPC_READ_TIMEOUT_S;
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[IPC_READ_MAX];
  ssize_t n = ::recv(conn, buf, sizeof buf, 0);
  if (n <= 0) return;
  const std::optional<unsigned> owner = tcp_peer_owner(conn);
  on_message(std::string_view(buf, static_cast<std::size_t>(n)), owner && *owner == ::getuid());
}

// Waits, within `timeout_ms`, for the peer to close its end (whatever it sends is dropped).
bool closed_by_peer_within(int fd, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r != 1) return false;
    char buf[IPC_READ_MAX];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return errno == ECONNRESET;
  }
}

class PosixRelaunchChannel : public RelaunchChannel {
 public:
  std::string serve(int port, const std::function<void(std::string_view)>& on_message) override {
    return serve_knowing_sender(port, [&on_message](std::string_view m, bool) { on_message(m); });
  }

  std::string serve_knowing_sender(int port, const SenderAwareHandler& on_message) override {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "relaunch server socket");
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "relaunch server SO_REUSEADDR");
    }
    sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, IPC_BACKLOG) != 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return reason;
    }
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
        continue;
      }
      try {
        serve_one(conn, on_message);
      } catch (...) {
        ::close(conn);
        throw;
      }
      ::close(conn);
    }
  }

  bool send(int port, std::string_view message, std::chrono::milliseconds timeout) override {
    const int ms = static_cast<int>(timeout.count());
    int fd = connect_within(port, ms);
    if (fd < 0) return false;
    const bool ok = send_within(fd, message.data(), message.size(), ms);
    ::close(fd);
    return ok;
  }

  bool send_and_wait(int port, std::string_view message,
                     std::chrono::milliseconds timeout) override {
    const int ms = static_cast<int>(timeout.count());
    int fd = connect_within(port, ms);
    if (fd < 0) return false;
    const bool ok =
        send_within(fd, message.data(), message.size(), ms) && closed_by_peer_within(fd, ms);
    ::close(fd);
    return ok;
  }
};

}  // namespace

std::shared_ptr<RelaunchChannel> make_relaunch_channel() {
  return std::make_shared<PosixRelaunchChannel>();
}

}  // namespace tovalen
