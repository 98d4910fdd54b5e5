// The WinHTTP WebSocket client under Wine against the local backend's realtime service on Linux
// (tovalen-backend, started by scripts/test-windows, its port in TOVALEN_TEST_BACKEND_PORT), and
// against small Winsock peers of the test's own that misbehave (mute, or silent after the
// opening handshake). WinHTTP sends no pings of its own, so a quiet peer is lost once no message
// has come for lost_after. Wine neither ends a waiting receive when its handle is closed nor
// bounds it by the receive limit: the caller still learns of the loss and the close in time,
// while the connection's thread waits on until the peer goes.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <gtest/gtest.h>
#include <wincrypt.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/json_text.h"
#include "platform/system_info.h"
#include "platform/websocket_client.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/win_free_port.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;

constexpr const char* REALTIME_PATH = "/realtime/v1/websocket";
constexpr const char* WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string backend_port() {
  auto port = make_system_info()->env("TOVALEN_TEST_BACKEND_PORT");
  if (!port || port->empty())
    throw std::runtime_error("the test stage sets TOVALEN_TEST_BACKEND_PORT");
  return *port;
}

std::string realtime_url(const std::string& key = TOVALEN_SUPABASE_ANON) {
  return "ws://127.0.0.1:" + backend_port() + REALTIME_PATH + "?apikey=" + key + "&vsn=1.0.0";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sha1(const std::string& text) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE out[20];
  DWORD n = sizeof out;
  ::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  ::CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash);
  ::CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()),
                  0);
  ::CryptGetHashParam(hash, HP_HASHVAL, out, &n, 0);
  ::CryptDestroyHash(hash);
  ::CryptReleaseContext(prov, 0);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// Accepts one connection on 127.0.0.1; with `handshake`, answers the opening handshake and then
// reads on without ever answering anything (no pong, no close frame); without it, says nothing.
class WinsockPeer {
 public:
  explicit WinsockPeer(bool handshake) {
    winsock_start();
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    int len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, handshake] {
      SOCKET s = ::accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      conn_ = s;
      std::string request;
      char buf[4096];
      int n = 0;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = ::recv(s, buf, sizeof buf, 0)) > 0)
        request.append(buf, n);
      if (handshake) {
        const auto at = lower(request).find("sec-websocket-key:");
        std::string key = request.substr(at + 18, request.find("\r\n", at) - at - 18);
        key.erase(0, key.find_first_not_of(' '));
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            base64_encode(sha1(key + WEBSOCKET_GUID)) + "\r\n\r\n";
        ::send(s, answer.data(), static_cast<int>(answer.size()), 0);
      }
      while (::recv(s, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~WinsockPeer() {
    ::closesocket(listener_);
    if (conn_ != INVALID_SOCKET) ::shutdown(conn_, SD_BOTH);
    thread_.join();
    if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/socket"; }
  std::uint16_t port = 0;

 private:
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<SOCKET> conn_{INVALID_SOCKET};
  std::thread thread_;
};

std::string open_failure(const std::string& u, WebSocketOptions o = {}) {
  try {
    make_websocket_client()->open(u, o);
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "(opened)";
}

// The text of the failure that ends `ws`, once a receive meets it; "" if none within the limit.
std::string failure_of(WebSocket& ws) {
  std::string failure;
  test::eventually([&] {
    try {
      ws.receive(50ms);
      return false;
    } catch (const WebSocketError& e) {
      failure = e.what();
      return true;
    }
  });
  return failure;
}

std::string heartbeat(const std::string& ref) {
  return json_text(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}});
}

TEST(WinWebSocket, OpenFailuresNameTheirCause) {
  WinsockPeer mute(false);
  WebSocketOptions short_open;
  short_open.open_timeout = 300ms;
  const struct {
    const char* name;
    std::string failure;
    const char* want;
  } cases[] = {
      {"nothing listens", open_failure("ws://127.0.0.1:" + std::to_string(test::win_free_port())),
       "Connection refused"},
      {"no handshake within the open limit", open_failure(mute.url(), short_open), "timed out"},
      {"TLS to a plain port", lower(open_failure("wss://127.0.0.1:" + backend_port() + "/x")),
       "ssl"},
      {"a refused upgrade", open_failure(realtime_url("wrong")), "HTTP 401"},
      {"plain text beyond the loopback", open_failure("ws://192.0.2.1:9/socket"),
       "only for a loopback address"},
      {"not a WebSocket address", open_failure("http://127.0.0.1/"), "ws://"},
  };
  for (const auto& c : cases)
    EXPECT_NE(c.failure.find(c.want), std::string::npos) << c.name << ": " << c.failure;
}

TEST(WinWebSocket, SendsFromAnotherThreadWhileAReceiveWaits) {
  auto ws = make_websocket_client()->open(realtime_url());
  WebSocketReceived got;
  std::thread reader([&] { got = ws->receive(10s); });
  // The receive is waiting (or about to); the send must not wait for it.
  ws->send(heartbeat("1"));
  reader.join();
  ASSERT_EQ(got.kind, WebSocketReceived::Kind::message);
  EXPECT_EQ(Json::parse(got.text)["ref"], "1");
  // Several in a row keep their order.
  for (const char* ref : {"2", "3", "4"}) ws->send(heartbeat(ref));
  for (const char* ref : {"2", "3", "4"}) {
    const auto r = ws->receive(10s);
    ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
    EXPECT_EQ(Json::parse(r.text)["ref"], ref);
  }
  ws->close();
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
  EXPECT_THROW(ws->send("after close"), WebSocketError);
  ws->close();  // again: nothing more happens
}

TEST(WinWebSocket, AMessageOverTheLimitEndsTheConnection) {
  WebSocketOptions small;
  small.max_message = 40;  // the heartbeat's reply is longer
  auto ws = make_websocket_client()->open(realtime_url(), small);
  ws->send(heartbeat("1"));
  const std::string failure = failure_of(*ws);
  EXPECT_NE(failure.find("message too big"), std::string::npos) << failure;
  EXPECT_THROW(ws->send(heartbeat("2")), WebSocketError);
}

TEST(WinWebSocket, APeerThatSendsNothingIsLost) {
  WinsockPeer silent(true);
  WebSocketOptions o;
  o.lost_after = 300ms;
  o.close_timeout = 200ms;
  auto ws = make_websocket_client()->open(silent.url(), o);
  const std::string failure = failure_of(*ws);
  EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
}

// WinHTTP cannot ping: the protocol's heartbeat goes out every ping interval instead, and the
// realtime service's replies keep a connection alive on which the caller says nothing (a
// hands-free dictation paused). Without it the same connection is lost.
TEST(WinWebSocket, TheHeartbeatKeepsAQuietConnectionAlive) {
  WebSocketOptions o;
  o.ping_interval = 100ms;
  o.lost_after = 1500ms;
  o.close_timeout = 500ms;
  {
    auto quiet = make_websocket_client()->open(realtime_url(), o);
    const std::string failure = failure_of(*quiet);
    EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
  }
  o.heartbeat = heartbeat("hb");
  auto ws = make_websocket_client()->open(realtime_url(), o);
  // Forty replies span about four times lost_after, with nothing else sent or received.
  for (int replies = 0; replies < 40; ++replies) {
    const auto r = ws->receive(10s);  // a lost connection throws here
    ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
    EXPECT_EQ(Json::parse(r.text)["ref"], "hb") << r.text;
  }
  // The caller's own messages still go and come back between the heartbeats.
  ws->send(heartbeat("own"));
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    const auto r = ws->receive(10s);
    ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
    answered = Json::parse(r.text)["ref"] == "own";
  }
  EXPECT_TRUE(answered);
  ws->close();
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
}

TEST(WinWebSocket, CloseReturnsWhenThePeerNeverAnswersTheClosingHandshake) {
  WinsockPeer silent(true);
  WebSocketOptions o;
  o.close_timeout = 200ms;
  auto ws = make_websocket_client()->open(silent.url(), o);
  ws->close();  // bounded by close_timeout: returns although no close frame comes back
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
}

}  // namespace
}  // namespace tovalen
