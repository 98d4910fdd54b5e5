// The Beast WebSocket client beyond what the WebSocket client contract holds every platform's
// client to (tests/contract/websocket_client_contract.h): TLS peers verified by a trust store of
// the test's own, and a message the realtime service injects over the limit.
#include "platform/websocket_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/live_backend.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_peers.h"
#include "tests/support/websocket_failure.h"
#include "tests/support/websocket_peers.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using test::OneShotServer;

std::string url(std::uint16_t port, const char* scheme = "ws") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/socket";
}

// A WebSocket peer over TLS with `tls`'s certificate: it answers one message with the same text.
std::unique_ptr<OneShotServer> tls_echo_peer(asio::ssl::context& tls) {
  return std::make_unique<OneShotServer>([&tls](tcp::socket& s) {
    beast::websocket::stream<asio::ssl::stream<tcp::socket&>> ws(s, tls);
    beast::error_code ec;
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    ws.accept(ec);
    if (ec) return;
    beast::flat_buffer buf;
    ws.read(buf, ec);
    if (ec) return;
    ws.text(true);
    ws.write(buf.data(), ec);
  });
}

std::string open_failure(const std::string& u, WebSocketOptions o = {}) {
  try {
    make_websocket_client()->open(u, o);
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "(opened)";
}

// Whether Nagle's algorithm is off (TCP_NODELAY) on each of this process's TCP connections to
// `port` on the loopback, found among its descriptors.
std::vector<bool> no_delay_to(std::uint16_t port) {
  std::vector<bool> found;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int type = 0;
    socklen_t tlen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
      continue;
    int on = 0;
    socklen_t olen = sizeof on;
    found.push_back(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &olen) == 0 && on != 0);
  }
  return found;
}

// A small frame sent right after another (a stream's "end" after its last chunk, the worker's
// final after a partial) goes out at once, not after the peer's delayed acknowledgement of the
// first (40 ms on Linux): the client's connections, plain and over TLS, and the worker's.
TEST(WebSocketClient, ConnectionsSendSmallFramesAtOnce) {
  test::LiveBackend live;  // with its worker connected
  ASSERT_TRUE(live.ready);
  asio::ssl::context tls(asio::ssl::context::tls_server);
  const std::string pem = test::self_signed(tls, "localhost");
  test::TempDir dir;
  std::ofstream(dir / "trusted.pem") << pem;
  test::ScopedEnv trust("SSL_CERT_FILE", (dir / "trusted.pem").string());
  auto tls_peer = tls_echo_peer(tls);

  const auto worker_only = no_delay_to(live.port);
  EXPECT_EQ(worker_only, std::vector<bool>{true}) << "the worker's connection";
  const struct {
    const char* name;
    std::string url;
    std::uint16_t port;
  } cases[] = {
      {"ws://", live.ws_url(), live.port},
      {"wss://", "wss://localhost:" + std::to_string(tls_peer->port) + "/socket", tls_peer->port},
  };
  for (const auto& c : cases) {
    const std::size_t before = no_delay_to(c.port).size();
    auto ws = make_websocket_client()->open(c.url);
    std::vector<bool> now = no_delay_to(c.port);
    ASSERT_EQ(now.size(), before + 1) << c.name << ": the client's connection not found";
    EXPECT_EQ(std::count(now.begin(), now.end(), true), static_cast<long>(now.size())) << c.name;
    ws->close();
  }
}

// With a trust store that vouches for the peer's certificate, wss:// opens to the name on it,
// and fails on TLS grounds to any other name of the same peer.
TEST(WebSocketClient, ThePeerIsVerifiedWithItsHostName) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  const std::string pem = test::self_signed(tls, "localhost");
  test::TempDir dir;
  std::ofstream(dir / "trusted.pem") << pem;
  test::ScopedEnv trust("SSL_CERT_FILE", (dir / "trusted.pem").string());

  auto named = tls_echo_peer(tls);
  auto ws =
      make_websocket_client()->open("wss://localhost:" + std::to_string(named->port) + "/socket");
  ws->send("over TLS");
  const WebSocketReceived got = ws->receive(10s);
  ASSERT_EQ(got.kind, WebSocketReceived::Kind::message);
  EXPECT_EQ(got.text, "over TLS");
  ws->close();

  auto other_name = tls_echo_peer(tls);
  const std::string failure = open_failure(url(other_name->port, "wss"));
  EXPECT_NE(failure.find("ssl"), std::string::npos) << failure;
}

TEST(WebSocketClient, AMessageOverTheLimitEndsTheConnection) {
  test::LiveBackend live(nullptr, {}, false);
  WebSocketOptions small;
  small.max_message = 1000;
  auto ws = make_websocket_client()->open(live.ws_url(), small);
  ws->send(R"({"topic":"realtime:big","event":"phx_join","payload":{},"ref":"1"})");
  ASSERT_EQ(ws->receive(10s).kind, WebSocketReceived::Kind::message);  // the join's reply
  live.realtime->inject("realtime:big", std::string(1001, 'x'));
  const std::string failure = test::ws_failure_of(*ws);
  EXPECT_NE(failure.find("message too big"), std::string::npos) << failure;
}

}  // namespace
}  // namespace tovalen
