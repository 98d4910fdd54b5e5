// WebSocketClient on WinHTTP's WebSocket API (Boost.Asio and Beast would need OpenSSL, which has
// no Windows build here, and WinHTTP checks certificates against the Windows trust store as the
// HTTP client does). Each connection has one thread of its own that opens it and then receives
// in short waits, so that it notices a close that was given up, or a connection gone quiet,
// without relying on a closed handle to end a waiting call (Wine's does not). Sends come from
// any thread, one at a time, while a receive waits. WinHTTP answers the peer's pings itself and
// offers none of its own: in their place a thread of its own sends the caller's heartbeat
// message every ping interval, and every frame that arrives counts as inbound data.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>
#include <winhttp.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads.h"
#include "base/utf16.h"
#include "platform/websocket_client.h"
#include "platform/websocket_inbox.h"
#include "platform/win32/winhttp_errors.h"
#include "platform/win32/winhttp_url.h"
#include "platform/win32/winsock.h"

namespace tovalen {

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t* const USER_AGENT = L"Tovalen";
constexpr DWORD RECEIVE_BUFFER = 64 * 1024;
// How long one receive waits before the thread looks at the clock and its flags.
constexpr DWORD RECEIVE_SLICE_MS = 100;
constexpr USHORT CLOSE_NORMAL = 1000;
constexpr USHORT CLOSE_TOO_BIG = 1009;

struct Target : WinHttpTarget {
  std::string host_text;  // the host as the address gives it, for messages and the name look-up
};

Target crack(const std::string& url) {
  std::string as_http;
  if (url.rfind("wss://", 0) == 0)
    as_http = "https://" + url.substr(6);
  else if (url.rfind("ws://", 0) == 0)
    as_http = "http://" + url.substr(5);
  else
    throw WebSocketError("WebSocket address must begin with ws:// or wss://: " + url);
  auto cracked = crack_http_url(as_http);
  if (!cracked) throw WebSocketError("bad WebSocket address: " + url);
  Target t;
  static_cast<WinHttpTarget&>(t) = std::move(*cracked);
  t.host_text = utf8_of_utf16(t.host);
  return t;
}

// Plain text only where nothing leaves the machine: every address the name resolves to.
void require_loopback(const std::string& host) {
  winsock_start();
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw WebSocketError("Could not resolve host " + host);
  bool loopback = true;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    } else {
      loopback = false;
    }
  }
  ::freeaddrinfo(found);
  if (!loopback)
    throw WebSocketError("ws:// is only for a loopback address; use wss:// for " + host);
}

DWORD ms_of(std::chrono::milliseconds d) {
  return d.count() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(d.count() < 0 ? 0 : d.count());
}

// One connection's state, shared by its handle and its thread: a call that Wine does not end
// when its handle is closed (a receive from a peer gone silent) leaves the thread waiting
// after the caller has given up; it then ends by itself whenever the call returns, and no
// caller waits for it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Target target, WebSocketOptions opt) : target_(std::move(target)), opt_(opt) {}
  ~Connection() { abort_handles(); }

  // Opens the connection on its own thread and waits at most open_timeout for the outcome; on
  // time-out the handles are closed, which ends whatever WinHTTP call still waits.
  void open() {
    auto opened = opened_.get_future();
    reader_ended_ = reader_done_.get_future().share();
    // Started by the reader once the connection is open, and then always.
    if (!opt_.heartbeat.empty()) heartbeat_ended_ = heartbeat_done_.get_future().share();
    start_thread("websocket", [self = shared_from_this()] {
      struct Done {
        std::promise<void>& p;
        ~Done() { p.set_value(); }
      } done{self->reader_done_};
      self->run();
    });
    if (opened.wait_for(opt_.open_timeout) != std::future_status::ready) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        open_timed_out_ = true;
        closing_ = true;
        abandoned_ = true;
      }
      abort_handles();
      throw WebSocketError("WebSocket open timed out after " +
                           std::to_string(opt_.open_timeout.count()) + " ms");
    }
    try {
      opened.get();
    } catch (...) {
      reader_ended_.wait();
      throw;
    }
  }

  void send(const std::string& text) {
    std::lock_guard<std::mutex> sending(send_mu_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) throw WebSocketError(inbox_.end_text());
      if (closing_) throw WebSocketError("Connection closed");
    }
    // The send time-out of the request's limits bounds a peer that stops reading.
    const DWORD rc =
        ::WinHttpWebSocketSend(socket(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                               const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    if (rc != NO_ERROR) throw WebSocketError(winhttp_error_text(rc));
  }

  WebSocketReceived receive(std::chrono::milliseconds wait) {
    return inbox_.receive(wait, [this] { end_if_quiet(); });
  }

  void wake() { inbox_.wake(); }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_ && close_done_) return;
      closing_ = true;
    }
    cv_.notify_all();  // the heartbeat stops
    std::lock_guard<std::mutex> closing(close_mu_);
    if (close_done_) return;
    bool live;
    {
      std::lock_guard<std::mutex> lock(mu_);
      live = opened_ok_ && !ended_;
    }
    if (live) {
      {
        // Our close frame; the reader then meets the peer's and ends.
        std::lock_guard<std::mutex> sending(send_mu_);
        ::WinHttpWebSocketShutdown(socket(), CLOSE_NORMAL, nullptr, 0);
      }
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, opt_.close_timeout, [this] { return ended_; })) {
        // The peer never finished the handshake: closed as far as we are concerned.
        give_up_ = true;
        abandoned_ = true;
        end_locked(true, "Connection closed");
      }
    }
    bool wait_for_thread;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wait_for_thread = !abandoned_;
    }
    if (wait_for_thread && reader_ended_.valid()) reader_ended_.wait();
    if (wait_for_thread && heartbeat_ended_.valid()) heartbeat_ended_.wait();
    {
      std::lock_guard<std::mutex> lock(mu_);
      close_done_ = true;
    }
    cv_.notify_all();
    abort_handles();
  }

 private:
  // The connection's thread: the opening handshake, then every incoming message.
  void run() {
    try {
      open_sequence();
    } catch (...) {
      opened_.set_exception(std::current_exception());
      abort_handles();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_inbound_ = Clock::now();
      opened_ok_ = true;
    }
    opened_.set_value();
    if (!opt_.heartbeat.empty()) {
      start_thread("websocket-beat", [self = shared_from_this()] {
        struct Done {
          std::promise<void>& p;
          ~Done() { p.set_value(); }
        } done{self->heartbeat_done_};
        self->heartbeat_loop();
      });
    }
    read_loop();
    abort_handles();
  }

  // The thread notices a quiet connection itself where a receive can wait in slices; a receive
  // of the caller's does it for where it cannot (Wine).
  void end_if_quiet() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_ || !opened_ok_ || Clock::now() < last_inbound_ + opt_.lost_after) return;
      lost_ = true;
      abandoned_ = true;
      end_locked(false, "");
    }
    abort_handles();
  }

  // Sends the heartbeat every ping_interval until the connection ends or closes. Its own
  // thread: under Wine the reader may wait in a receive for as long as nothing arrives.
  void heartbeat_loop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        const auto due = Clock::now() + opt_.ping_interval;
        if (cv_.wait_until(lock, due, [this] { return ended_ || closing_; })) return;
      }
      std::lock_guard<std::mutex> sending(send_mu_);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (ended_ || closing_) return;
      }
      const DWORD rc = ::WinHttpWebSocketSend(socket(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                              const_cast<char*>(opt_.heartbeat.data()),
                                              static_cast<DWORD>(opt_.heartbeat.size()));
      // A failed send ends the connection the way the reader would notice it.
      if (rc != NO_ERROR) {
        end(false, winhttp_error_text(rc));
        return;
      }
    }
  }

  void open_sequence() {
    const auto fail = [this](DWORD code) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (open_timed_out_) throw WebSocketError("WebSocket open timed out");
      }
      throw WebSocketError(winhttp_error_text(code));
    };
    if (!target_.secure) require_loopback(target_.host_text);
    HINTERNET session = ::WinHttpOpen(USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!keep(session_, session)) fail(::GetLastError());
    HINTERNET connection = ::WinHttpConnect(session, target_.host.c_str(), target_.port, 0);
    if (!keep(connection_, connection)) fail(::GetLastError());
    HINTERNET request = ::WinHttpOpenRequest(connection, L"GET", target_.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             target_.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!keep(request_, request)) fail(::GetLastError());
    // Each phase within the open limit (the caller bounds them together); sends afterwards
    // within lost_after.
    const DWORD open_ms = ms_of(opt_.open_timeout);
    const DWORD send_ms = ms_of(opt_.lost_after);
    if (!::WinHttpSetTimeouts(request, open_ms, open_ms, send_ms, open_ms)) fail(::GetLastError());
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                       const_cast<DWORD*>(&open_ms), sizeof open_ms);
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
      fail(::GetLastError());
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              0, 0) ||
        !::WinHttpReceiveResponse(request, nullptr))
      fail(::GetLastError());
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
      fail(::GetLastError());
    if (status != HTTP_STATUS_SWITCH_PROTOCOLS)
      throw WebSocketError("Connection refused: WebSocket upgrade declined (HTTP " +
                           std::to_string(status) + ")");
    // Receives in slices from here on: Wine's socket keeps the request's limit, and Windows
    // takes it on the socket's own handle below.
    if (!::WinHttpSetTimeouts(request, open_ms, open_ms, send_ms, RECEIVE_SLICE_MS))
      fail(::GetLastError());
    HINTERNET socket = ::WinHttpWebSocketCompleteUpgrade(request, 0);
    if (!keep(socket_, socket)) fail(::GetLastError());
    DWORD slice = RECEIVE_SLICE_MS;
    ::WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &slice, sizeof slice);
  }

  void read_loop() {
    std::string message;
    std::vector<char> buf(RECEIVE_BUFFER);
    for (;;) {
      DWORD got = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
      const DWORD rc = ::WinHttpWebSocketReceive(socket(), buf.data(), RECEIVE_BUFFER, &got, &type);
      if (rc == ERROR_WINHTTP_TIMEOUT) {
        std::lock_guard<std::mutex> lock(mu_);
        if (give_up_) break;
        if (Clock::now() >= last_inbound_ + opt_.lost_after) {
          lost_ = true;
          break;
        }
        continue;
      }
      if (rc != NO_ERROR) {
        end(false, winhttp_error_text(rc));
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        last_inbound_ = Clock::now();
      }
      if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        end(true, "Connection closed by the peer");
        return;
      }
      message.append(buf.data(), got);
      if (message.size() > opt_.max_message) {
        {
          std::lock_guard<std::mutex> sending(send_mu_);
          ::WinHttpWebSocketShutdown(socket(), CLOSE_TOO_BIG, nullptr, 0);
        }
        end(false,
            "WebSocket message too big (over " + std::to_string(opt_.max_message) + " bytes)");
        return;
      }
      if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
        inbox_.push(std::move(message));
        message.clear();
      } else if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        message.clear();  // only text messages are handed out
      }
    }
    // Lost, or a closing handshake the peer never finished.
    end(false, "Connection closed");
  }

  void end(bool by_close_frame, const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      end_locked(by_close_frame, why);
    }
    cv_.notify_all();
  }

  // The first end holds.
  void end_locked(bool by_close_frame, const std::string& why) {
    if (ended_) return;
    ended_ = true;
    inbox_.end(by_close_frame || (closing_ && !lost_),
               lost_ ? "Connection timed out: no data for " +
                           std::to_string(opt_.lost_after.count()) + " ms"
                     : why);
    cv_.notify_all();
  }

  // Keeps a new handle for abort_handles, unless the open was given up meanwhile.
  bool keep(HINTERNET& slot, HINTERNET h) {
    if (!h) return false;
    std::lock_guard<std::mutex> lock(handles_mu_);
    slot = h;
    if (aborted_) {
      ::SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
      return false;
    }
    return true;
  }

  // Closing a handle ends any call that waits on it, on whichever thread.
  void abort_handles() {
    std::lock_guard<std::mutex> lock(handles_mu_);
    aborted_ = true;
    for (HINTERNET* h : {&socket_, &request_, &connection_, &session_})
      if (*h) {
        ::WinHttpCloseHandle(*h);
        *h = nullptr;
      }
  }

  // Null once the handles are closed; WinHTTP then fails the call with an invalid handle.
  HINTERNET socket() {
    std::lock_guard<std::mutex> lock(handles_mu_);
    return socket_;
  }

  Target target_;
  WebSocketOptions opt_;
  std::promise<void> opened_;
  std::promise<void> reader_done_;
  std::shared_future<void> reader_ended_;
  std::promise<void> heartbeat_done_;
  std::shared_future<void> heartbeat_ended_;  // valid when a heartbeat is sent

  std::mutex handles_mu_;
  bool aborted_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET socket_ = nullptr;

  std::mutex send_mu_;   // one WinHTTP send at a time (the closing frame included)
  std::mutex close_mu_;  // one closer

  // What the caller receives; ended together with ended_, under mu_.
  WebSocketInbox inbox_;
  // Shared with callers and the connection's thread; guarded by mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point last_inbound_ = Clock::now();
  bool open_timed_out_ = false;
  bool opened_ok_ = false;
  bool ended_ = false;
  bool lost_ = false;
  bool give_up_ = false;    // the closing handshake took longer than close_timeout
  bool abandoned_ = false;  // nobody waits for the thread any more
  bool closing_ = false;
  bool close_done_ = false;
};

class WinHttpWebSocket final : public WebSocket {
 public:
  explicit WinHttpWebSocket(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  ~WinHttpWebSocket() override { c_->close(); }
  void send(const std::string& text) override { c_->send(text); }
  WebSocketReceived receive(std::chrono::milliseconds wait) override { return c_->receive(wait); }
  void wake() override { c_->wake(); }
  void close() override { c_->close(); }

 private:
  std::shared_ptr<Connection> c_;
};

class WinHttpWebSocketClient final : public WebSocketClient {
 public:
  std::unique_ptr<WebSocket> open(const std::string& url,
                                  const WebSocketOptions& options) override {
    auto c = std::make_shared<Connection>(crack(url), options);
    c->open();
    return std::make_unique<WinHttpWebSocket>(std::move(c));
  }
};

}  // namespace

std::shared_ptr<WebSocketClient> make_websocket_client() {
  return std::make_shared<WinHttpWebSocketClient>();
}

}  // namespace tovalen
