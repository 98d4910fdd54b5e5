// The backend's realtime service over real WebSocket connections on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "platform/websocket_client.h"
#include "tests/support/eventually.h"
#include "tests/support/live_backend.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;

class RealtimeServiceTest : public ::testing::Test {
 protected:
  explicit RealtimeServiceTest(backend::RealtimeOptions ro = {}) : live_(nullptr, ro, false) {}

  std::unique_ptr<WebSocket> connect(const std::string& key = test::LIVE_KEY) {
    WebSocketOptions o;
    o.ping_interval = 1h;  // no pings of ours, unless a test wants them
    return make_websocket_client()->open(live_.ws_url(key), o);
  }

  static void send(WebSocket& ws, const Json& frame) { ws.send(json_text(frame)); }

  // The next frame that `want` accepts, skipping others; null when none came within `limit`.
  static Json next(WebSocket& ws, const std::function<bool(const Json&)>& want,
                   std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = ws.receive(100ms);
      if (got.kind == WebSocketReceived::Kind::closed) return nullptr;
      if (got.kind != WebSocketReceived::Kind::message) continue;
      Json f = Json::parse(got.text, nullptr, false);
      if (!f.is_discarded() && want(f)) return f;
    }
    return nullptr;
  }
  static std::function<bool(const Json&)> event_is(const std::string& e) {
    return [e](const Json& f) { return f.value("event", "") == e; };
  }
  static std::function<bool(const Json&)> ref_is(const std::string& r) {
    return [r](const Json& f) { return f.contains("ref") && f["ref"] == r; };
  }

  static Json join(const std::string& topic, const std::string& ref, bool self = false) {
    return {{"topic", topic},
            {"event", "phx_join"},
            {"payload", {{"config", {{"broadcast", {{"self", self}}}}}}},
            {"ref", ref}};
  }
  static Json heartbeat(const std::string& ref) {
    return {
        {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}};
  }
  // The connection still answers (and so the service still runs).
  static bool answers(WebSocket& ws, const std::string& ref,
                      std::chrono::milliseconds limit = 10s) {
    send(ws, heartbeat(ref));
    return next(ws, ref_is(ref), limit) ==
           Json({{"topic", "phoenix"},
                 {"event", "phx_reply"},
                 {"payload", {{"status", "ok"}, {"response", Json::object()}}},
                 {"ref", ref}});
  }

  test::LiveBackend live_;
};

TEST_F(RealtimeServiceTest, JoinReplyUnderTheJoinsRef) {
  auto ws = connect();
  send(*ws, join("realtime:room", "7"));
  EXPECT_EQ(
      next(*ws, ref_is("7")),
      Json({{"topic", "realtime:room"},
            {"event", "phx_reply"},
            {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", Json::array()}}}}},
            {"ref", "7"}}));
  EXPECT_TRUE(answers(*ws, "8"));
}

TEST_F(RealtimeServiceTest, BroadcastGoesToTheOthersAndToTheSenderOnlyWithSelf) {
  for (bool self : {false, true}) {
    SCOPED_TRACE(self ? "self" : "no self");
    const std::string topic = self ? "realtime:with-self" : "realtime:no-self";
    auto a = connect();
    auto b = connect();
    send(*a, join(topic, "1", self));
    send(*b, join(topic, "1"));
    ASSERT_FALSE(next(*a, ref_is("1")).is_null());
    ASSERT_FALSE(next(*b, ref_is("1")).is_null());
    send(*a, {{"topic", topic},
              {"event", "broadcast"},
              {"payload", {{"type", "broadcast"}, {"event", "chunk"}, {"payload", {{"n", 1}}}}},
              {"ref", "2"}});
    const Json want = {
        {"topic", topic},
        {"event", "broadcast"},
        {"payload", {{"type", "broadcast"}, {"event", "chunk"}, {"payload", {{"n", 1}}}}},
        {"ref", nullptr}};
    EXPECT_EQ(next(*b, event_is("broadcast")), want);
    // The sender's own copy would come before the reply to a later heartbeat.
    send(*a, heartbeat("3"));
    Json first = next(*a, [](const Json& f) {
      return f.value("event", "") == "broadcast" || (f.contains("ref") && f["ref"] == "3");
    });
    if (self)
      EXPECT_EQ(first, want);
    else
      EXPECT_EQ(first["ref"], "3");
  }
}

TEST_F(RealtimeServiceTest, LeaveEndsTheSubscription) {
  auto a = connect();
  auto b = connect();
  send(*a, join("realtime:leave", "1"));
  send(*b, join("realtime:leave", "1"));
  ASSERT_FALSE(next(*a, ref_is("1")).is_null());
  ASSERT_FALSE(next(*b, ref_is("1")).is_null());
  send(*b, {{"topic", "realtime:leave"},
            {"event", "phx_leave"},
            {"payload", Json::object()},
            {"ref", "2"}});
  ASSERT_EQ(next(*b, ref_is("2"))["payload"]["status"], "ok");
  send(*a, {{"topic", "realtime:leave"},
            {"event", "broadcast"},
            {"payload", {{"type", "broadcast"}, {"event", "x"}, {"payload", Json::object()}}},
            {"ref", "3"}});
  send(*b, heartbeat("4"));
  Json first = next(*b, [](const Json& f) {
    return f.value("event", "") == "broadcast" || (f.contains("ref") && f["ref"] == "4");
  });
  EXPECT_EQ(first["ref"], "4");
}

TEST_F(RealtimeServiceTest, AWrongOrMissingKeyIsRefusedAtTheUpgrade) {
  for (const std::string& url :
       {live_.ws_url("wrong"),
        "ws://127.0.0.1:" + std::to_string(live_.port) + backend::REALTIME_PATH + "?vsn=1.0.0"}) {
    SCOPED_TRACE(url);
    try {
      make_websocket_client()->open(url);
      ADD_FAILURE() << "opened";
    } catch (const WebSocketError& e) {
      EXPECT_NE(std::string(e.what()).find("HTTP 401"), std::string::npos) << e.what();
    }
  }
}

TEST_F(RealtimeServiceTest, HostileFramesAreAnsweredAndTheServiceGoesOn) {
  const struct {
    const char* name;
    std::string text;
    std::string reply_event;  // what comes back
  } cases[] = {
      {"not JSON", "this is not json", "phx_error"},
      {"not an object", "[1,2,3]", "phx_error"},
      {"no topic", R"({"event":"phx_join","payload":{},"ref":"1"})", "phx_error"},
      {"a topic of the wrong type", R"({"topic":5,"event":"phx_join","ref":"1"})", "phx_error"},
      {"a topic without realtime:", R"({"topic":"room","event":"phx_join","payload":{},"ref":"1"})",
       "phx_reply"},
      {"an unknown event", R"({"topic":"realtime:x","event":"bogus","payload":{},"ref":"1"})",
       "phx_reply"},
      {"a broadcast before any join",
       R"({"topic":"realtime:y","event":"broadcast","payload":{"event":"e"},"ref":"1"})",
       "phx_reply"},
      {"a payload of the wrong type",
       R"({"topic":"realtime:x","event":"phx_join","payload":"s","ref":"1"})", "phx_reply"},
      {"a frame over 1 MiB", std::string(1048577, ' '), "phx_error"},
  };
  auto ws = connect();
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws->send(c.text);
    Json reply = next(*ws, event_is(c.reply_event));
    ASSERT_FALSE(reply.is_null());
    if (c.reply_event == "phx_reply" && std::string(c.name) != "a payload of the wrong type") {
      EXPECT_EQ(reply["payload"]["status"], "error");
    }
    EXPECT_TRUE(answers(*ws, std::to_string(++n)));
    auto other = connect();
    EXPECT_TRUE(answers(*other, "1"));
  }
}

TEST_F(RealtimeServiceTest, AFloodIsCutAtOneHundredFramesASecond) {
  auto ws = connect();
  // 10,000 joins at once: a system error, the excess dropped, the service unharmed.
  for (int i = 0; i < 10000; ++i) send(*ws, join("realtime:flood-" + std::to_string(i), "j"));
  Json sys = next(*ws, event_is("system"));
  ASSERT_FALSE(sys.is_null());
  EXPECT_EQ(sys["payload"]["status"], "error");
  auto other = connect();
  EXPECT_TRUE(answers(*other, "1"));
  // Once the second is over the flooding connection is answered again.
  int n = 0;
  EXPECT_TRUE(test::eventually([&] { return answers(*ws, "hb" + std::to_string(++n), 300ms); }));
}

// Sends a heartbeat and gathers the broadcasts that come before its reply: everything already
// on its way to this connection when the heartbeat is answered.
std::vector<Json> broadcasts_before(WebSocket& ws, const std::string& ref) {
  ws.send(json_text(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", ref}}));
  std::vector<Json> seen;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto got = ws.receive(100ms);
    if (got.kind == WebSocketReceived::Kind::closed) break;
    if (got.kind != WebSocketReceived::Kind::message) continue;
    Json f = Json::parse(got.text, nullptr, false);
    if (f.is_discarded()) continue;
    if (f.contains("ref") && f["ref"] == ref) return seen;
    if (f.value("event", "") == "broadcast") seen.push_back(f);
  }
  ADD_FAILURE() << "no reply to heartbeat " << ref;
  return seen;
}

TEST_F(RealtimeServiceTest, TheWorkersTopicsArePrivateToTheWorker) {
  const std::string ctrl = "realtime:stt-ctrl";
  const std::string stream = "realtime:stt-0f8e2a64-3b9c-4d1e-9a7f-5c6b8d0e1f23";
  std::unique_ptr<WebSocket> peers[3] = {connect(live_.worker_key()), connect(), connect()};
  enum { WORKER, USER, OUTSIDER };
  const char* names[] = {"the worker", "the user", "an outsider"};
  // The outsider holds the same public key and joins every topic the user does.
  for (auto& p : peers) {
    send(*p, join(ctrl, "c"));
    ASSERT_EQ(next(*p, ref_is("c"))["payload"]["status"], "ok");
    send(*p, join(stream, "s"));
    ASSERT_EQ(next(*p, ref_is("s"))["payload"]["status"], "ok");
    send(*p, join("realtime:room", "r"));
    ASSERT_EQ(next(*p, ref_is("r"))["payload"]["status"], "ok");
  }
  struct Case {
    int from;
    std::string topic, event;
    bool refused;
    std::vector<int> heard_by;
  };
  const std::vector<Case> cases = {
      {USER, ctrl, "open", false, {WORKER}},
      {USER, stream, "chunk", false, {WORKER}},
      {USER, stream, "end", false, {WORKER}},
      {OUTSIDER, ctrl, "open", false, {WORKER}},  // its own stream, for the worker alone
      {WORKER, stream, "ready", false, {USER, OUTSIDER}},
      {WORKER, stream, "partial", false, {USER, OUTSIDER}},
      {WORKER, stream, "final", false, {USER, OUTSIDER}},
      {OUTSIDER, stream, "ready", true, {}},
      {OUTSIDER, stream, "partial", true, {}},
      {OUTSIDER, stream, "final", true, {}},
      {OUTSIDER, ctrl, "final", true, {}},
      {USER, stream, "final", true, {}},
      // Elsewhere the service relays as before.
      {OUTSIDER, "realtime:room", "final", false, {WORKER, USER}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(names[c.from]) + " sends " + c.event + " on " + c.topic);
    const std::string ref = "b" + std::to_string(++n);
    send(*peers[c.from],
         {{"topic", c.topic},
          {"event", "broadcast"},
          {"payload",
           {{"type", "broadcast"}, {"event", c.event}, {"payload", {{"text", "injected"}}}}},
          {"ref", ref}});
    if (c.refused) {
      Json r = next(*peers[c.from], ref_is(ref));
      EXPECT_EQ(r["event"], "phx_reply");
      EXPECT_EQ(r["payload"]["status"], "error");
      EXPECT_EQ(r["payload"]["response"]["reason"], "only the transcription worker may send this");
    }
    // Once the sender's next heartbeat is answered, its broadcast has been handed to everyone
    // it was going to.
    broadcasts_before(*peers[c.from], "h" + ref);
    for (int to : {WORKER, USER, OUTSIDER}) {
      if (to == c.from) continue;
      SCOPED_TRACE(std::string("heard by ") + names[to]);
      const auto got = broadcasts_before(*peers[to], "h" + ref);
      const bool should = std::find(c.heard_by.begin(), c.heard_by.end(), to) != c.heard_by.end();
      ASSERT_EQ(got.size(), should ? 1u : 0u);
      if (should) EXPECT_EQ(got[0]["payload"]["event"], c.event);
    }
  }
}

TEST_F(RealtimeServiceTest, ThePublicKeyIsNeverTheWorkers) {
  // Without a worker key of its own no connection is the worker, whatever key it holds.
  test::LiveBackend plain(nullptr, {}, false);
  EXPECT_NE(plain.worker_key(), test::LIVE_KEY);
  backend::RealtimeOptions ro;
  ro.apikey = test::LIVE_KEY;
  backend::RealtimeService keyless(ro);
  const std::string path = std::string(backend::REALTIME_PATH) + "?vsn=1.0.0&apikey=";
  EXPECT_EQ(keyless.caller(path + test::LIVE_KEY), backend::Caller::client);
  EXPECT_EQ(keyless.caller(path), backend::Caller::refused);
  EXPECT_EQ(plain.realtime->caller(path + plain.worker_key()), backend::Caller::worker);
  EXPECT_EQ(plain.realtime->caller(path + plain.worker_key().substr(1)), backend::Caller::refused);
  // Two starts, two keys: the system's random source, not a fixed or counted value.
  EXPECT_NE(backend::new_worker_key(), backend::new_worker_key());
  EXPECT_EQ(backend::new_worker_key().size(), 64u);
}

class RealtimeIdleTest : public RealtimeServiceTest {
 protected:
  static backend::RealtimeOptions short_idle() {
    backend::RealtimeOptions o;
    o.idle_limit = 300ms;
    return o;
  }
  RealtimeIdleTest() : RealtimeServiceTest(short_idle()) {}
};

TEST_F(RealtimeIdleTest, SilenceClosesTheConnectionAndPingsKeepItOpen) {
  // The pinging connection is the older one: by the time the quiet one has been closed for
  // silence, it has been open longer than the limit too.
  WebSocketOptions pinging;
  pinging.ping_interval = 50ms;
  auto busy = make_websocket_client()->open(live_.ws_url(), pinging);
  auto quiet = connect();
  bool ended = test::eventually([&] {
    try {
      return quiet->receive(50ms).kind == WebSocketReceived::Kind::closed;
    } catch (const WebSocketError&) {
      return true;
    }
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(answers(*busy, "1"));
}

}  // namespace
}  // namespace tovalen
