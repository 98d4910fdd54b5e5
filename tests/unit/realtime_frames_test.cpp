// The live stream's wire formats and its final log line.
#include "speech/realtime_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/live_finish.h"
#include "tests/support/deep_json.h"

namespace tovalen {
namespace {

TEST(RealtimeFrames, SocketAddressFromTheBackendBase) {
  const std::string key = "k3y";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://abc.example.co", "wss://abc.example.co/realtime/v1/websocket?apikey=k3y&vsn=1.0.0"},
      {"https://abc.example.co/",
       "wss://abc.example.co/realtime/v1/websocket?apikey=k3y&vsn=1.0.0"},
      {"http://127.0.0.1:48700", "ws://127.0.0.1:48700/realtime/v1/websocket?apikey=k3y&vsn=1.0.0"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(realtime_ws_url(base, key), want) << base;
}

TEST(RealtimeFrames, FrameMembersInOrder) {
  EXPECT_EQ(frame_text("realtime:stt-ctrl", "phx_join", join_payload(), "1"),
            R"({"topic":"realtime:stt-ctrl","event":"phx_join",)"
            R"("payload":{"config":{"broadcast":{"self":false}}},"ref":"1"})");
  EXPECT_EQ(json_text(broadcast_payload("open", open_payload("s", "yi"))),
            R"({"type":"broadcast","event":"open","payload":{"sid":"s","lang":"yi","user":""}})");
}

TEST(RealtimeFrames, HeartbeatAndItsReplyIsSkipped) {
  EXPECT_EQ(heartbeat_frame_text(),
            R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})");
  EXPECT_EQ(read_incoming(R"({"topic":"phoenix","event":"phx_reply","payload":)"
                          R"({"status":"ok","response":{}},"ref":"hb"})",
                          stream_topic("s"))
                .kind,
            Incoming::Kind::skip);
}

TEST(RealtimeFrames, IncomingMessages) {
  using Kind = Incoming::Kind;
  const std::string own = stream_topic("s");
  const std::string on_own = R"({"topic":")" + own + R"(",)";
  const struct {
    std::string message;
    Kind kind;
    const char* text;
  } cases[] = {
      {"not json", Kind::skip, ""},
      {on_own + R"("payload":{"event":"ready"}})", Kind::ready, ""},
      {on_own + R"("payload":{"event":"partial","payload":{"text":"hi"}}})", Kind::partial, "hi"},
      {on_own + R"("payload":{"event":"partial","payload":{"text":null}}})", Kind::partial, ""},
      {on_own + R"("payload":{"event":"partial","payload":null}})", Kind::partial, ""},
      {on_own + R"("payload":{"event":"final","payload":{"text":"done"}}})", Kind::final, "done"},
      {on_own + R"("event":"phx_reply","payload":{"status":"ok","response":{}}})", Kind::skip, ""},
      {on_own + R"("payload":null})", Kind::skip, ""},
      {on_own + R"("payload":{"event":"presence_state","payload":{}}})", Kind::skip, ""},
      // The same words from anywhere else are no one's this stream heard.
      {R"({"topic":"realtime:stt-ctrl","payload":{"event":"final","payload":{"text":"x"}}})",
       Kind::skip, ""},
      {R"({"topic":")" + stream_topic("t") +
           R"(","payload":{"event":"final","payload":{"text":"x"}}})",
       Kind::skip, ""},
      {R"({"payload":{"event":"ready"}})", Kind::skip, ""},
      {R"({"topic":null,"payload":{"event":"partial","payload":{"text":"x"}}})", Kind::skip, ""},
  };
  for (const auto& c : cases) {
    Incoming in = read_incoming(c.message, own);
    EXPECT_EQ(in.kind, c.kind) << c.message;
    EXPECT_EQ(in.text, c.text) << c.message;
  }
  EXPECT_THROW(read_incoming("[1,2]", own), std::runtime_error);
}

// A service that relays broadcasts unchanged can deliver anything another client sent: nesting
// past the limit anywhere in the frame makes it no frame at all, as text that is not JSON is.
TEST(RealtimeFrames, DeepNestingAnywhereIsSkipped) {
  // On the stream's own topic, so that only the nesting can make them skipped.
  const std::string on_own = R"({"topic":")" + stream_topic("s") + R"(",)";
  for (const auto& deep : test::deep_values()) {
    SCOPED_TRACE(deep.name);
    for (const std::string& message :
         {deep.text, on_own + R"("payload":)" + deep.text + "}",
          on_own + R"("payload":{"event":"final","payload":)" + deep.text + "}}",
          on_own + R"("payload":{"event":"final","payload":{"text":"words","x":)" + deep.text +
              "}}}",
          on_own + R"("payload":{"event":"partial","payload":{"text":"a"}},"extra":)" + deep.text +
              "}"}) {
      const Incoming in = read_incoming(message, stream_topic("s"));
      EXPECT_EQ(in.kind, Incoming::Kind::skip);
      EXPECT_EQ(in.text, "");
    }
  }
}

TEST(RealtimeFrames, EndCarriesTheAudioUpToTwoSeconds) {
  EXPECT_EQ(end_payload(""), Json({{"audio", ""}}));
  EXPECT_EQ(end_payload(std::string(64000, 'a'))["audio"].get<std::string>().size(), 85336u);
  EXPECT_EQ(end_payload(std::string(64002, 'a')), Json({{"bytes", 64002}}));
}

TEST(StreamFinalLine, SecondsWithTwoAndOneDecimals) {
  EXPECT_EQ(stream_final_line(0.4123, 3.06), "stream: final in 0.41s (3.1s audio)");
  EXPECT_EQ(stream_final_line(12.0, 0.0), "stream: final in 12.00s (0.0s audio)");
}

}  // namespace
}  // namespace tovalen
