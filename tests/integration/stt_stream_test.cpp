// The live stream client against the real realtime service and worker on 127.0.0.1.
#include "speech/stt_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/websocket_client.h"
#include "speech/realtime_frames.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/in_order.h"
#include "tests/support/live_backend.h"

namespace tovalen {
namespace {

using backend::WorkerScript;
using K = WorkerScript::Kind;

// What a stream handed to its callbacks and its log.
struct Seen {
  std::mutex mu;
  std::vector<std::string> partials, logs;
  std::vector<std::pair<std::string, bool>> finals;

  std::vector<std::pair<std::string, bool>> final_calls() {
    std::lock_guard<std::mutex> lock(mu);
    return finals;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lock(mu);
    return logs;
  }
  std::vector<std::string> partial_texts() {
    std::lock_guard<std::mutex> lock(mu);
    return partials;
  }
};

std::unique_ptr<SttStream> make_stream(const std::string& base_url, Seen& seen,
                                       const std::string& key = test::LIVE_KEY) {
  auto s = std::make_unique<SttStream>(
      make_websocket_client(), "en",
      [&seen](const std::string& t) {
        std::lock_guard<std::mutex> lock(seen.mu);
        seen.partials.push_back(t);
      },
      [&seen](const std::string& t, bool timed_out) {
        std::lock_guard<std::mutex> lock(seen.mu);
        seen.finals.emplace_back(t, timed_out);
      },
      [&seen](const std::string& line) {
        std::lock_guard<std::mutex> lock(seen.mu);
        seen.logs.push_back(line);
      },
      base_url, key);
  s->ws_options.close_timeout = std::chrono::milliseconds(500);
  return s;
}

// The frames the service received on the connection that announced `sid`.
std::vector<Json> frames_of(const backend::RealtimeService& rt, const std::string& sid) {
  int conn = -1;
  for (auto& [c, text] : rt.received())
    if (text.find(sid) != std::string::npos) {
      conn = c;
      break;
    }
  std::vector<Json> out;
  for (auto& [c, text] : rt.received())
    if (c == conn) out.push_back(Json::parse(text));
  return out;
}

struct Case {
  const char* name;
  WorkerScript script;
  std::size_t feed_bytes;  // fed after start, before stop
  // Extra checks on the finished stream and what the worker saw.
  std::function<void(SttStream&, Seen&, const backend::StreamRecord&)> check;
};

class SttStreamTest : public ::testing::Test {
 protected:
  test::LiveBackend live;
};

TEST_F(SttStreamTest, StreamBehaviours) {
  ASSERT_TRUE(live.ready);
  auto with_text = [](K k, std::string text) {
    WorkerScript s;
    s.kind = k;
    s.text = std::move(text);
    return s;
  };
  const std::vector<Case> cases = {
      {"the first three frames are the two joins and open", with_text(K::normal, "hello"), 3200,
       [&](SttStream& s, Seen&, const backend::StreamRecord&) {
         auto f = frames_of(*live.realtime, s.sid);
         ASSERT_GE(f.size(), 3u);
         EXPECT_EQ(f[0]["ref"], "1");
         EXPECT_EQ(f[0]["topic"], CTRL_TOPIC);
         EXPECT_EQ(f[0]["event"], "phx_join");
         EXPECT_EQ(f[0]["payload"], join_payload());
         EXPECT_EQ(f[1]["ref"], "2");
         EXPECT_EQ(f[1]["topic"], stream_topic(s.sid));
         EXPECT_EQ(f[1]["event"], "phx_join");
         EXPECT_EQ(f[2]["ref"], "3");
         EXPECT_EQ(f[2]["topic"], CTRL_TOPIC);
         EXPECT_EQ(f[2]["payload"]["event"], "open");
         EXPECT_EQ(f[2]["payload"]["payload"], open_payload(s.sid, "en"));
         // Refs go on counting, one per frame.
         for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i]["ref"], std::to_string(i + 1));
       }},
      {"exactly 64,000 bytes end with the audio", with_text(K::normal, "x"), 64000,
       [](SttStream&, Seen&, const backend::StreamRecord& r) {
         ASSERT_TRUE(r.end.contains("audio"));
         EXPECT_EQ(r.end["audio"].get<std::string>().size(), 85336u);
         EXPECT_FALSE(r.end.contains("bytes"));
       }},
      {"64,002 bytes end with their number", with_text(K::normal, "x"), 64002,
       [](SttStream&, Seen&, const backend::StreamRecord& r) {
         EXPECT_EQ(r.end, Json({{"bytes", 64002}}));
         EXPECT_EQ(r.audio.size(), 64002u);  // every byte went out in chunks
       }},
      {"nothing fed ends with an empty audio", with_text(K::normal, "x"), 0,
       [](SttStream&, Seen&, const backend::StreamRecord& r) {
         EXPECT_EQ(r.end, Json({{"audio", ""}}));
         EXPECT_EQ(r.chunks, 0u);
       }},
      {"seconds after 112,000 bytes", with_text(K::normal, "x"), 112000,
       [](SttStream& s, Seen&, const backend::StreamRecord&) {
         EXPECT_DOUBLE_EQ(s.seconds(), 3.5);
       }},
      {"a text frame that is not JSON is skipped", with_text(K::not_json, "after junk"), 3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(),
                   (std::vector<std::pair<std::string, bool>>{{"after junk", false}}));
       }},
      {"the service's own system and presence messages change nothing",
       with_text(K::service_noise, "quiet"), 3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(),
                   (std::vector<std::pair<std::string, bool>>{{"quiet", false}}));
       }},
      {"a partial with a null text arrives as an empty one", with_text(K::null_partial, "done"),
       3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.partial_texts(), std::vector<std::string>{""});
       }},
      {"a second final is never read", with_text(K::two_finals, "first final"), 3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(),
                   (std::vector<std::pair<std::string, bool>>{{"first final", false}}));
       }},
      {"a worker that sends no final: empty and timed out", with_text(K::no_final, ""), 3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"", true}}));
         EXPECT_TRUE(test::in_order(seen.log_lines(), {"stream: no final in time"}));
       }},
      {"a dropped connection: empty and timed out", with_text(K::drop_mid_stream, ""), 32000,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"", true}}));
         EXPECT_TRUE(test::in_order(seen.log_lines(), {"stream: *"}));
       }},
      {"an incoming message over 8 MiB ends the stream", with_text(K::oversize_frame, ""), 3200,
       [](SttStream&, Seen& seen, const backend::StreamRecord&) {
         EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"", true}}));
         EXPECT_TRUE(test::in_order(seen.log_lines(), {"stream: WebSocket message too big*"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live.worker->push(c.script);
    Seen seen;
    auto s = make_stream(live.base_url(), seen);
    ASSERT_TRUE(s->start());
    // Real-time-ish feeding in 20 ms blocks of 640 bytes, so chunks go out while it runs.
    for (std::size_t at = 0; at < c.feed_bytes; at += 640)
      s->feed(std::string(std::min<std::size_t>(640, c.feed_bytes - at), '\x01'));
    s->stop();
    s->join();
    // Whatever the path, on_final fired exactly once.
    ASSERT_EQ(seen.final_calls().size(), 1u);
    auto record = live.worker->stream(s->sid);
    ASSERT_TRUE(record.has_value());
    c.check(*s, seen, *record);
  }
}

TEST_F(SttStreamTest, FeedAfterTheFinalAddsNothing) {
  WorkerScript script;
  script.kind = K::final_before_stop;
  script.text = "early";
  live.worker->push(script);
  Seen seen;
  auto s = make_stream(live.base_url(), seen);
  ASSERT_TRUE(s->start());
  s->feed(std::string(3200, '\x02'));
  ASSERT_TRUE(test::eventually([&] { return !seen.final_calls().empty(); }));
  const double before = s->seconds();
  s->feed(std::string(3200, '\x02'));
  EXPECT_EQ(s->seconds(), before);
  s->stop();
  s->join();
  EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"early", false}}));
  // The end message still went out after the stop.
  EXPECT_TRUE(test::eventually([&] { return !live.worker->stream(s->sid)->end.is_null(); }));
}

TEST_F(SttStreamTest, StartWithAWorkerReadyAfterAPause) {
  WorkerScript script;
  script.kind = K::ready_after;
  script.delay = std::chrono::milliseconds(300);
  script.text = "late but fine";
  live.worker->push(script);
  Seen seen;
  auto s = make_stream(live.base_url(), seen);
  EXPECT_TRUE(s->start());
  s->stop();
  s->join();
  EXPECT_EQ(seen.final_calls(),
            (std::vector<std::pair<std::string, bool>>{{"late but fine", false}}));
}

TEST_F(SttStreamTest, StartWithAWorkerThatNeverAnswers) {
  WorkerScript script;
  script.kind = K::never_ready;
  live.worker->push(script);
  Seen seen;
  auto s = make_stream(live.base_url(), seen);
  EXPECT_FALSE(s->start());
  EXPECT_EQ(seen.log_lines(),
            std::vector<std::string>{"stream: not available \u2014 using upload path"});
  s->join();
  // The abandoned stream still ended with an empty audio, and its final fired once.
  EXPECT_EQ(live.worker->stream(s->sid)->end, Json({{"audio", ""}}));
  EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"", true}}));
}

TEST(SttStreamNoService, StartFailsAtOnceAndLogsInOrder) {
  Seen seen;
  auto s = make_stream("http://127.0.0.1:" + std::to_string(test::free_port()), seen);
  EXPECT_FALSE(s->start());
  s->join();
  EXPECT_TRUE(test::in_order(seen.log_lines(), {"stream: Connection refused*",
                                                "stream: not available \u2014 using upload path"}));
  EXPECT_EQ(seen.final_calls(), (std::vector<std::pair<std::string, bool>>{{"", true}}));
  // A callback installed after the failure never fires.
  std::atomic<int> late{0};
  s->set_on_final([&](const std::string&, bool) { ++late; });
  s->stop();
  s->join();
  EXPECT_EQ(late.load(), 0);
}

TEST_F(SttStreamTest, AWrongKeyIsRefusedAtTheUpgrade) {
  Seen seen;
  auto s = make_stream(live.base_url(), seen, "wrong-key");
  EXPECT_FALSE(s->start());
  s->join();
  EXPECT_TRUE(test::in_order(seen.log_lines(), {"stream: Connection refused: WebSocket upgrade "
                                                "declined (HTTP 401)"}));
}

}  // namespace
}  // namespace tovalen
