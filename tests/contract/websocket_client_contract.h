#pragma once
// What every WebSocketClient must do, as one test body run against each implementation: Beast in
// the integration tests and WinHTTP under Wine, against the local backend's realtime service and
// small peers of the test's own on 127.0.0.1. A backend type gives
//   std::shared_ptr<WebSocketClient> client()
//   std::string realtime_url(key)      the realtime service; realtime_key() is a key it accepts
//   std::string plain_port()           a port that speaks plain HTTP
//   std::uint16_t untrusted_tls_port() TLS with a certificate no trust store vouches for
//   std::uint16_t unused_port()        nothing listens there
//   std::unique_ptr<Peer> mute_peer()  accepts TCP and says nothing; Peer has url()
//   std::unique_ptr<Peer> quiet_peer() answers the opening handshake, then nothing (no pong, no
//                                      close frame)
//   static constexpr bool PINGS        the client sends pings of its own (no heartbeat message)
//   static constexpr bool WINE         the client runs under Wine
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "platform/websocket_client.h"
#include "tests/support/eventually.h"
#include "tests/support/websocket_failure.h"

namespace tovalen::contract {

// Bounds a broken run only: a receive that should have ended fails the test instead of hanging.
inline constexpr auto WS_GIVE_UP = std::chrono::seconds(30);

inline std::string ws_open_failure(WebSocketClient& client, const std::string& url,
                                   WebSocketOptions o = {}) {
  try {
    client.open(url, o);
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "(opened)";
}

// The realtime service's heartbeat, which it answers with a reply carrying the same ref.
inline std::string ws_heartbeat(const std::string& ref) {
  return json_text(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}});
}

inline std::string ws_ref_of(const std::string& text) {
  const Json j = parse_json(text);
  return j.is_object() ? text_member(j, "ref") : "";
}

template <class Backend>
class WebSocketClientContract : public ::testing::Test {
 protected:
  Backend backend;
};
TYPED_TEST_SUITE_P(WebSocketClientContract);

TYPED_TEST_P(WebSocketClientContract, OpenFailuresNameTheirCause) {
  using namespace std::chrono_literals;
  auto& b = this->backend;
  auto client = b.client();
  auto mute = b.mute_peer();
  WebSocketOptions short_open;
  short_open.open_timeout = 300ms;
  const auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const struct {
    const char* name;
    std::string failure;
    const char* want;
  } cases[] = {
      {"nothing listens",
       ws_open_failure(*client, "ws://127.0.0.1:" + std::to_string(b.unused_port()) + "/socket"),
       "Connection refused"},
      {"no handshake within the open limit", ws_open_failure(*client, mute->url(), short_open),
       "timed out"},
      {"TLS to a plain port",
       lower(ws_open_failure(*client, "wss://127.0.0.1:" + b.plain_port() + "/socket")), "ssl"},
      {"a certificate no trust store vouches for",
       lower(ws_open_failure(
           *client, "wss://127.0.0.1:" + std::to_string(b.untrusted_tls_port()) + "/socket")),
       // Wine's TLS layer refuses the certificate inside the handshake ("the secure channel
       // failed"), where Windows and OpenSSL name the certificate.
       TypeParam::WINE ? "ssl" : "certificate"},
      {"a refused upgrade", ws_open_failure(*client, b.realtime_url("wrong")), "HTTP 401"},
      {"plain text beyond the loopback", ws_open_failure(*client, "ws://192.0.2.1:9/socket"),
       "only for a loopback address"},
      {"not a WebSocket address", ws_open_failure(*client, "http://127.0.0.1/"), "ws://"},
  };
  for (const auto& c : cases)
    EXPECT_NE(c.failure.find(c.want), std::string::npos) << c.name << ": " << c.failure;
}

TYPED_TEST_P(WebSocketClientContract, SendsFromAnotherThreadWhileAReceiveWaitsAndKeepTheirOrder) {
  using namespace std::chrono_literals;
  auto ws = this->backend.client()->open(this->backend.realtime_url(this->backend.realtime_key()));
  WebSocketReceived got;
  std::thread reader([&] { got = ws->receive(10s); });
  // The receive is waiting (or about to); the send must not wait for it.
  ws->send(ws_heartbeat("1"));
  reader.join();
  ASSERT_EQ(got.kind, WebSocketReceived::Kind::message);
  EXPECT_EQ(ws_ref_of(got.text), "1");
  for (const char* ref : {"2", "3", "4"}) ws->send(ws_heartbeat(ref));
  for (const char* ref : {"2", "3", "4"}) {
    const auto r = ws->receive(10s);
    ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
    EXPECT_EQ(ws_ref_of(r.text), ref);
  }
  ws->close();
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
  EXPECT_THROW(ws->send("after close"), WebSocketError);
  ws->close();  // again: nothing more happens
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
}

TYPED_TEST_P(WebSocketClientContract, AWakeEndsAWaitingReceiveAndTheConnectionGoesOn) {
  using namespace std::chrono_literals;
  auto ws = this->backend.client()->open(this->backend.realtime_url(this->backend.realtime_key()));
  // Whether the wake comes before the wait begins or during it, it ends that wait.
  auto waiting = std::async(std::launch::async, [&] { return ws->receive(60s); });
  ws->wake();
  ASSERT_EQ(waiting.wait_for(WS_GIVE_UP), std::future_status::ready) << "the receive still waits";
  EXPECT_EQ(waiting.get().kind, WebSocketReceived::Kind::nothing);
  ws->send(ws_heartbeat("after the wake"));
  const auto r = ws->receive(10s);
  ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
  EXPECT_EQ(ws_ref_of(r.text), "after the wake");
}

TYPED_TEST_P(WebSocketClientContract, AMessageOverTheLimitEndsTheConnection) {
  WebSocketOptions small;
  small.max_message = 40;  // the heartbeat's reply is longer
  auto ws =
      this->backend.client()->open(this->backend.realtime_url(this->backend.realtime_key()), small);
  ws->send(ws_heartbeat("1"));
  const std::string failure = test::ws_failure_of(*ws);
  EXPECT_NE(failure.find("WebSocket message too big (over 40 bytes)"), std::string::npos)
      << failure;
  EXPECT_THROW(ws->send(ws_heartbeat("2")), WebSocketError);
}

TYPED_TEST_P(WebSocketClientContract, APeerThatGoesQuietIsLost) {
  using namespace std::chrono_literals;
  auto quiet = this->backend.quiet_peer();
  WebSocketOptions o;
  o.ping_interval = 50ms;  // where the client pings, nothing answers them
  o.lost_after = 300ms;
  o.close_timeout = 200ms;
  auto ws = this->backend.client()->open(quiet->url(), o);
  const std::string failure = test::ws_failure_of(*ws);
  EXPECT_NE(failure.find("Connection timed out: no data for 300 ms"), std::string::npos) << failure;
  EXPECT_THROW(ws->send("after the loss"), WebSocketError);
}

// A connection on which the caller says nothing (a hands-free dictation paused) is kept alive by
// the client's pings where it sends them, and by the protocol's heartbeat where it cannot; a
// client that can do neither loses it.
TYPED_TEST_P(WebSocketClientContract, AQuietConnectionLivesOnlyWithSomethingKeepingItAlive) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const struct {
    const char* name;
    bool heartbeat;
    bool lost;
  } cases[] = {
      {"no heartbeat", false, !TypeParam::PINGS},
      {"the heartbeat", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketOptions o;
    o.ping_interval = 100ms;
    o.lost_after = 600ms;
    o.close_timeout = 500ms;
    if (c.heartbeat) o.heartbeat = ws_heartbeat("hb");
    auto ws =
        this->backend.client()->open(this->backend.realtime_url(this->backend.realtime_key()), o);
    if (c.lost) {
      const std::string failure = test::ws_failure_of(*ws);
      EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
      continue;
    }
    // Four times lost_after with nothing sent by the caller: a lost connection throws here.
    int replies = 0;
    for (const auto end = Clock::now() + 4 * o.lost_after; Clock::now() < end;) {
      const auto r = ws->receive(100ms);
      if (r.kind == WebSocketReceived::Kind::nothing) continue;
      ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
      EXPECT_EQ(ws_ref_of(r.text), "hb") << r.text;
      ++replies;
    }
    // Where the client pings, the heartbeat is not sent; where it cannot, the replies to the
    // heartbeat are what kept the connection.
    if (TypeParam::PINGS || !c.heartbeat)
      EXPECT_EQ(replies, 0);
    else
      EXPECT_GT(replies, 0);
    // The caller's own messages still go and come back.
    ws->send(ws_heartbeat("own"));
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
      const auto r = ws->receive(10s);
      ASSERT_EQ(r.kind, WebSocketReceived::Kind::message);
      answered = ws_ref_of(r.text) == "own";
    }
    EXPECT_TRUE(answered);
    ws->close();
    // Replies that came before the close are still handed out first.
    WebSocketReceived last = ws->receive(0ms);
    for (int i = 0; i < 1000 && last.kind == WebSocketReceived::Kind::message; ++i)
      last = ws->receive(0ms);
    EXPECT_EQ(last.kind, WebSocketReceived::Kind::closed);
  }
}

TYPED_TEST_P(WebSocketClientContract, CloseReturnsWhenThePeerNeverAnswersTheClosingHandshake) {
  using namespace std::chrono_literals;
  auto quiet = this->backend.quiet_peer();
  WebSocketOptions o;
  o.close_timeout = 200ms;
  auto ws = this->backend.client()->open(quiet->url(), o);
  ws->close();  // bounded by close_timeout: returns although no close frame comes back
  EXPECT_EQ(ws->receive(0ms).kind, WebSocketReceived::Kind::closed);
  EXPECT_THROW(ws->send("after close"), WebSocketError);
}

REGISTER_TYPED_TEST_SUITE_P(WebSocketClientContract, OpenFailuresNameTheirCause,
                            SendsFromAnotherThreadWhileAReceiveWaitsAndKeepTheirOrder,
                            AWakeEndsAWaitingReceiveAndTheConnectionGoesOn,
                            AMessageOverTheLimitEndsTheConnection, APeerThatGoesQuietIsLost,
                            AQuietConnectionLivesOnlyWithSomethingKeepingItAlive,
                            CloseReturnsWhenThePeerNeverAnswersTheClosingHandshake);

}  // namespace tovalen::contract
