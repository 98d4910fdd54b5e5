// The Beast WebSocket client beyond what the WebSocket client contract holds every platform's
// client to (tests/contract/websocket_client_contract.h): TLS peers verified by a trust store of
// the test's own, and a message the realtime service injects over the limit.
#include "platform/websocket_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/live_backend.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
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

// Beyond the WebSocket client contract's open failures (tests/contract/
// websocket_client_contract.h): a TLS peer whose certificate no trust store vouches for, which
// only this side can serve.
TEST(WebSocketClient, ACertificateNoTrustStoreVouchesForFailsOnTls) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  self_signed(tls);
  OneShotServer untrusted([&tls](tcp::socket& s) {
    asio::ssl::stream<tcp::socket&> stream(s, tls);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
  });
  const std::string failure = open_failure(url(untrusted.port, "wss"));
  EXPECT_NE(failure.find("ssl"), std::string::npos) << failure;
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

}  // namespace
}  // namespace tovalen
