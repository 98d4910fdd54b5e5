#include "app/startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "app/api.h"
#include "app/deployment.h"
#include "app/log.h"
#include "app/threads.h"
#include "platform/single_instance.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

const char* const LOOPBACK = "127.0.0.1";
const char RELAUNCH_MESSAGE[] = "show";  // 4 bytes, no terminator on the wire
constexpr int SIGNAL_TIMEOUT_MS = 2000;
constexpr int IPC_BACKLOG = 2;
constexpr std::size_t IPC_READ_MAX = 16;
// A peer that connects and stays silent is dropped after this long, so it cannot hold the one
// connection the server serves at a time and shut out the next relaunch.
constexpr int IPC_READ_TIMEOUT_S = 2;
// After a failed accept (out of descriptors, say), a short pause keeps the loop from spinning.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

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

// One connection: one read of at most 16 bytes, bounded in time.
void serve_one(Api& api, int conn) {
  timeval tv{};
  tv.tv_sec = IPC_READ_TIMEOUT_S;
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[IPC_READ_MAX];
  ssize_t n = ::recv(conn, buf, sizeof buf, 0);
  if (n > 0 && relaunch_shows(std::string_view(buf, static_cast<std::size_t>(n)))) {
    try {
      if (api.window) api.window->show();
    } catch (...) {
    }
  }
}

void serve(Api& api, int port) {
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
    // Console only: the log file stays free of it.
    std::printf("[ipc] disabled: %s\n", std::strerror(errno));
    std::fflush(stdout);
    ::close(fd);
    return;
  }
  for (;;) {
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
      continue;
    }
    serve_one(api, conn);
    ::close(conn);
  }
}

}  // namespace

int ipc_port() {
  static const int port = ipc_port_value(std::getenv("TOVALEN_IPC_PORT"), PACKAGED_BUILD, IPC_PORT);
  return port;
}

bool relaunch_shows(std::string_view received) {
  while (!received.empty() && is_ascii_space(received.front())) received.remove_prefix(1);
  while (!received.empty() && is_ascii_space(received.back())) received.remove_suffix(1);
  return !received.empty();
}

bool _single_instance(SingleInstance& facility) {
  try {
    return facility.acquire(INSTANCE_NAME);
  } catch (...) {
    // A check that cannot run never keeps the program from starting.
    return true;
  }
}

bool _signal_running_instance() {
  int fd = connect_within(ipc_port(), SIGNAL_TIMEOUT_MS);
  if (fd < 0) return false;
  const bool ok = send_within(fd, RELAUNCH_MESSAGE, sizeof RELAUNCH_MESSAGE - 1, SIGNAL_TIMEOUT_MS);
  ::close(fd);
  return ok;
}

void Api::start_ipc() {
  const int port = ipc_port();
  start_thread("relaunch-server", [this, port] { serve(*this, port); });
}

bool Api::on_closing() {
  if (quitting.load()) return true;
  try {
    if (window) window->hide();
  } catch (...) {
  }
  return false;
}

void Api::on_start() {
  log("on_start() enter (webview ready)");
  start_thread("reauth", [this] { _reauth(); });
  log("ensure_listening");
  _ensure_listening();
  log("start update-check thread");
  _start_update_check();
  log("start relaunch IPC");
  start_ipc();
  _rec_hide();
  _history_recover();
  _announce_installed();
  log("on_start() done");
}

}  // namespace tovalen
