// The inbox both WebSocket clients hand their news out through: messages first, in order, then
// the end as it happened; wakes and pushes from other threads end a waiting receive.
#include "platform/websocket_inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using Kind = WebSocketReceived::Kind;

// Longer than any test: a receive that returns did so because of the news, not the clock.
constexpr auto FOREVER = std::chrono::milliseconds(std::chrono::hours(1));
// Bounds a broken run only: a receive that news did not end fails the test instead of hanging.
constexpr auto GIVE_UP = std::chrono::seconds(30);

// What a receive answered, as one text: "message:TEXT", "nothing", "closed" or "error:TEXT".
std::string outcome(WebSocketInbox& inbox, std::chrono::milliseconds wait,
                    const std::function<void()>& idle = {}) {
  try {
    const WebSocketReceived r = inbox.receive(wait, idle);
    if (r.kind == Kind::message) return "message:" + r.text;
    return r.kind == Kind::closed ? "closed" : "nothing";
  } catch (const WebSocketError& e) {
    return std::string("error:") + e.what();
  }
}

TEST(WebSocketInbox, MessagesBeforeTheEndComeFirstThenTheEndEveryTime) {
  const struct {
    bool normally;
    std::string why;
    std::string end;  // what every receive after the messages answers
  } cases[] = {
      {true, "", "closed"},
      {true, "Connection closed by the peer", "closed"},
      {false, "Connection reset by peer", "error:Connection reset by peer"},
      {false, "", "error:Connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    WebSocketInbox inbox;
    inbox.push("one");
    inbox.push("two");
    EXPECT_FALSE(inbox.ended());
    inbox.end(c.normally, c.why);
    inbox.push("late but before any receive");
    EXPECT_TRUE(inbox.ended());
    EXPECT_EQ(outcome(inbox, FOREVER), "message:one");
    EXPECT_EQ(outcome(inbox, FOREVER), "message:two");
    EXPECT_EQ(outcome(inbox, FOREVER), "message:late but before any receive");
    EXPECT_EQ(outcome(inbox, FOREVER), c.end);
    EXPECT_EQ(outcome(inbox, 0ms), c.end);
  }
}

TEST(WebSocketInbox, TheFirstEndHolds) {
  WebSocketInbox inbox;
  inbox.end(false, "WebSocket message too big (over 40 bytes)");
  inbox.end(true, "");
  inbox.end(false, "Connection closed");
  EXPECT_EQ(inbox.end_text(), "WebSocket message too big (over 40 bytes)");
  EXPECT_EQ(outcome(inbox, FOREVER), "error:WebSocket message too big (over 40 bytes)");
}

TEST(WebSocketInbox, NewsFromAnotherThreadEndsAWaitingReceive) {
  const struct {
    const char* name;
    std::function<void(WebSocketInbox&)> news;
    std::string want;
  } cases[] = {
      {"a message", [](WebSocketInbox& i) { i.push("hello"); }, "message:hello"},
      {"a wake", [](WebSocketInbox& i) { i.wake(); }, "nothing"},
      {"a close", [](WebSocketInbox& i) { i.end(true, ""); }, "closed"},
      {"a failure", [](WebSocketInbox& i) { i.end(false, "lost"); }, "error:lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketInbox inbox;
    // Whether the news comes before the wait begins or during it, it ends that wait.
    auto got = std::async(std::launch::async, [&] { return outcome(inbox, FOREVER); });
    c.news(inbox);
    ASSERT_EQ(got.wait_for(GIVE_UP), std::future_status::ready) << "the receive still waits";
    EXPECT_EQ(got.get(), c.want);
  }
}

TEST(WebSocketInbox, IdleRunsOnlyWhenTheWaitBroughtNothingAndMayEndTheConnection) {
  WebSocketInbox inbox;
  int idles = 0;
  const auto quiet = [&] {
    ++idles;
    inbox.end(false, "Connection timed out: no data for 300 ms");
  };
  inbox.push("kept");
  EXPECT_EQ(outcome(inbox, 0ms, quiet), "message:kept");
  EXPECT_EQ(idles, 0);
  EXPECT_EQ(outcome(inbox, 0ms, quiet), "error:Connection timed out: no data for 300 ms");
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(outcome(inbox, 0ms, quiet), "error:Connection timed out: no data for 300 ms");
  EXPECT_EQ(idles, 1) << "an ended connection is not looked at again";
}

}  // namespace
}  // namespace tovalen
