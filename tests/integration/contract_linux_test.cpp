// The Linux HTTP, WebSocket and code-signing clients held to the facilities' contracts against
// the local backend on 127.0.0.1 (the Win32 ones run the same bodies under Wine).
#include <string>

#include "backend/http_server.h"
#include "tests/contract/code_signing_contract.h"
#include "tests/contract/http_client_contract.h"
#include "tests/contract/websocket_client_contract.h"
#include "tests/support/client_test_routes.h"
#include "tests/support/free_port.h"
#include "tests/support/live_backend.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signed_fixtures.h"
#include "tests/support/tls_peers.h"
#include "tests/support/websocket_peers.h"

namespace tovalen::contract {
namespace {

struct CurlHttpBackend {
  static constexpr bool WINE = false;
  CurlHttpBackend() {
    test::add_client_test_routes(server);
    port = server.start(0);
  }
  std::shared_ptr<HttpClient> client() { return make_http_client(); }
  std::string peer() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::uint16_t unused_port() const { return test::free_port(); }
  std::uint16_t untrusted_tls_port() const { return untrusted.port; }
  backend::HttpServer server;
  test::UntrustedTlsPeer untrusted;
  std::uint16_t port = 0;
};

struct BeastWebSocketBackend {
  static constexpr bool WINE = false;
  static constexpr bool PINGS = true;
  std::shared_ptr<WebSocketClient> client() { return make_websocket_client(); }
  std::string realtime_key() const { return test::LIVE_KEY; }
  std::string realtime_url(const std::string& key) const { return live.ws_url(key); }
  std::string plain_port() const { return std::to_string(live.port); }
  std::uint16_t unused_port() const { return test::free_port(); }
  std::uint16_t untrusted_tls_port() const { return untrusted.port; }
  std::unique_ptr<test::OneShotServer> mute_peer() { return test::mute_peer(); }
  std::unique_ptr<test::OneShotServer> quiet_peer() { return test::silent_peer(); }
  test::LiveBackend live{nullptr, {}, false};
  test::UntrustedTlsPeer untrusted;
};

struct OpenSslSigningBackend {
  static constexpr bool WINE = false;
  // The program's own factory, taught the test CA the way a development build is.
  std::shared_ptr<CodeSigning> signing() {
    test::ScopedEnv trust("TOVALEN_UPDATE_TRUST_BUNDLE",
                          (test::signed_fixtures() / "trusted-ca.pem").string());
    return make_code_signing();
  }
  std::string path(const char* file) { return (test::signed_fixtures() / file).string(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, HttpClientContract, CurlHttpBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, WebSocketClientContract, BeastWebSocketBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, CodeSigningContract, OpenSslSigningBackend);

}  // namespace
}  // namespace tovalen::contract
