// The WebSocket client facility against real peers on 127.0.0.1: the realtime service, and small
// servers of the test's own that misbehave (silent, never handshaking, untrusted TLS).
#include "platform/websocket_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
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

#include "base/json_text.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/live_backend.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Accepts one TCP connection on 127.0.0.1 and hands it to `serve` on a thread of its own.
class OneShotServer {
 public:
  explicit OneShotServer(std::function<void(tcp::socket&)> serve)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve = std::move(serve)] {
      tcp::socket s(ioc_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (!ec) serve(s);
      // Hold the connection until the test is done with it.
      while (!done_) std::this_thread::sleep_for(10ms);
    });
  }
  ~OneShotServer() {
    done_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string url(std::uint16_t port, const char* scheme = "ws") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/socket";
}

// A self-signed certificate named `host` (its subject and its DNS name) put into `ctx`; answers
// it as PEM, for a trust store that is to vouch for it. No system trust store does.
std::string self_signed(asio::ssl::context& ctx, const std::string& host = "127.0.0.1") {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  const std::string alt = "DNS:" + host;
  if (X509_EXTENSION* ext =
          X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt.c_str())) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx.native_handle(), cert);
  SSL_CTX_use_PrivateKey(ctx.native_handle(), key);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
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

// A peer that completes the opening handshake and then never reads again: no pong, no close.
std::unique_ptr<OneShotServer> silent_peer() {
  return std::make_unique<OneShotServer>([](tcp::socket& s) {
    beast::websocket::stream<tcp::socket&> ws(s);
    beast::error_code ec;
    ws.accept(ec);
  });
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
  const std::string pem = self_signed(tls, "localhost");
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

TEST(WebSocketClient, OpenFailuresNameTheirCause) {
  test::LiveBackend live(nullptr, {}, false);
  // Accepts TCP, then says nothing: the one open limit covers the handshake too.
  OneShotServer mute([](tcp::socket&) {});
  asio::ssl::context tls(asio::ssl::context::tls_server);
  self_signed(tls);
  OneShotServer untrusted([&tls](tcp::socket& s) {
    asio::ssl::stream<tcp::socket&> stream(s, tls);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
  });
  WebSocketOptions short_open;
  short_open.open_timeout = 300ms;
  const struct {
    const char* name;
    std::string failure;
    const char* want;
  } cases[] = {
      {"nothing listens", open_failure(url(test::free_port())), "Connection refused"},
      {"no handshake within the open limit", open_failure(url(mute.port), short_open), "timed out"},
      {"a certificate no trust store vouches for", open_failure(url(untrusted.port, "wss")), "ssl"},
      {"TLS to a plain port", open_failure(url(live.port, "wss")), "ssl"},
      {"a refused upgrade", open_failure(live.ws_url("wrong")), "HTTP 401"},
      {"plain text beyond the loopback", open_failure("ws://192.0.2.1:9/socket"),
       "only for a loopback address"},
      {"not a WebSocket address", open_failure("http://127.0.0.1/"), "ws://"},
  };
  for (const auto& c : cases)
    EXPECT_NE(c.failure.find(c.want), std::string::npos) << c.name << ": " << c.failure;
}

// With a trust store that vouches for the peer's certificate, wss:// opens to the name on it,
// and fails on TLS grounds to any other name of the same peer.
TEST(WebSocketClient, ThePeerIsVerifiedWithItsHostName) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  const std::string pem = self_signed(tls, "localhost");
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

TEST(WebSocketClient, SendsFromAnotherThreadWhileAReceiveWaits) {
  test::LiveBackend live(nullptr, {}, false);
  auto ws = make_websocket_client()->open(live.ws_url());
  WebSocketReceived got;
  std::thread reader([&] { got = ws->receive(10s); });
  // The receive is waiting (or about to); the send must not wait for it.
  ws->send(json_text(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "1"}}));
  reader.join();
  ASSERT_EQ(got.kind, WebSocketReceived::Kind::message);
  EXPECT_EQ(Json::parse(got.text)["ref"], "1");
  ws->close();
  EXPECT_THROW(ws->send("after close"), WebSocketError);
}

TEST(WebSocketClient, AMessageOverTheLimitEndsTheConnection) {
  test::LiveBackend live(nullptr, {}, false);
  WebSocketOptions small;
  small.max_message = 1000;
  auto ws = make_websocket_client()->open(live.ws_url(), small);
  ws->send(R"({"topic":"realtime:big","event":"phx_join","payload":{},"ref":"1"})");
  ASSERT_EQ(ws->receive(10s).kind, WebSocketReceived::Kind::message);  // the join's reply
  live.realtime->inject("realtime:big", std::string(1001, 'x'));
  const std::string failure = failure_of(*ws);
  EXPECT_NE(failure.find("message too big"), std::string::npos) << failure;
}

TEST(WebSocketClient, APeerThatNeverAnswersPingsIsLost) {
  auto silent = silent_peer();
  WebSocketOptions o;
  o.ping_interval = 50ms;
  o.lost_after = 300ms;
  o.close_timeout = 200ms;
  auto ws = make_websocket_client()->open(url(silent->port), o);
  const std::string failure = failure_of(*ws);
  EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
}

TEST(WebSocketClient, CloseReturnsWhenThePeerNeverAnswersTheClosingHandshake) {
  auto silent = silent_peer();
  WebSocketOptions o;
  o.close_timeout = 200ms;
  auto ws = make_websocket_client()->open(url(silent->port), o);
  ws->close();  // bounded by close_timeout: returns although no close frame comes back
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
}

}  // namespace
}  // namespace tovalen
