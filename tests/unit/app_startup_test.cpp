// The relaunch message rule, the closing handler and view_logs, against an Api over fakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/view_logs.h"
#include "base/log.h"
#include "platform/relaunch_channel.h"
#include "platform/single_instance.h"
#include "tests/unit/app_api_fixture.h"

namespace tovalen {
namespace {

// One byte that is not ASCII white space is enough to show the window; what the message says does
// not matter here.
TEST(RelaunchMessage, OnlyBlankMessagesShowNothing) {
  struct Case {
    // A std::string with a given length can hold the NUL row; made from a plain literal, that
    // message would be empty and repeat the "" row.
    std::string received;
    bool shows;
  };
  const std::vector<Case> cases = {
      {"show", true},
      {"x", true},
      {"  show\r\n", true},
      {"\t\n\v\f\r ", false},
      {" ", false},
      {"", false},
      {std::string("\0", 1), true},  // NUL is not white space
      {"\xc2\xa0", true},            // nor is a no-break space: ASCII only
      {"hello world 1234", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.received + "]");
    EXPECT_EQ(relaunch_shows(c.received), c.shows);
  }
}

// White space around the message is dropped before it is compared, and case counts: " quit\r\n"
// quits, while "QUIT" and "qu it" only show. A blank message does nothing, whichever user sent it.
TEST(RelaunchMessage, OnlyThisUsersQuitQuitsAndEveryOtherMessageShowsAsBefore) {
  struct Case {
    std::string received;
    bool same_user;
    RelaunchRequest request;
  };
  const std::vector<Case> cases = {
      {"quit", true, RelaunchRequest::quit},  {" quit\r\n", true, RelaunchRequest::quit},
      {"quit", false, RelaunchRequest::show},  // another user's may not end this user's copy
      {"QUIT", true, RelaunchRequest::show},  {"quitx", true, RelaunchRequest::show},
      {"qu it", true, RelaunchRequest::show}, {"show", true, RelaunchRequest::show},
      {"show", false, RelaunchRequest::show}, {" \t", true, RelaunchRequest::none},
      {"", false, RelaunchRequest::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.received + "] same user: " + (c.same_user ? "yes" : "no"));
    EXPECT_EQ(relaunch_request(c.received, c.same_user), c.request);
  }
}

// The running copy as --quit-running meets it: its name held for `held_for` more checks, its
// channel answering or not.
struct QuitRig {
  struct Instance : SingleInstance {
    int held_for = 0;
    int checks = 0;
    // Fails for the first `held_for` checks and succeeds on the next one: with 4, the fifth check
    // gets the name. With 0 the first check succeeds, which is how it looks when no copy runs.
    bool acquire(const std::string&) override { return ++checks > held_for; }
  };
  struct Channel : RelaunchChannel {
    bool answers = true;
    std::vector<std::string> sent;
    std::string serve(int, const std::function<void(std::string_view)>&) override { return ""; }
    bool send(int, std::string_view, std::chrono::milliseconds) override { return false; }
    // The only method that records, so a request sent through `send` would leave `sent` empty and
    // fail the test. The view is copied into a string because it need not outlive the call.
    bool send_and_wait(int, std::string_view m, std::chrono::milliseconds) override {
      sent.emplace_back(m);
      return answers;
    }
  };
  Instance instance;
  Channel channel;
};

TEST(QuitRunning, AsksOnceAndAnswersWhetherTheRunningCopyWent) {
  struct Case {
    const char* what;
    int held_for;
    bool answers;
    bool gone;
    std::size_t asked;
  };
  // An answer alone is not enough: in the last row the copy replies but keeps its name, and the
  // result is still false. The count 1000000 stands for a name that is not released within the 500
  // ms given.
  const std::vector<Case> cases = {
      {"no copy runs", 0, true, true, 0},
      {"it ends a little after being asked", 4, true, true, 1},
      {"it does not answer", 1000000, false, false, 1},
      {"it answers but never ends", 1000000, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuitRig rig;
    rig.instance.held_for = c.held_for;
    rig.channel.answers = c.answers;
    EXPECT_EQ(_quit_running_instance(rig.instance, rig.channel, 1, std::chrono::milliseconds(500)),
              c.gone);
    // This constructor makes `asked` copies of "quit", so one comparison checks both how often the
    // copy was asked and with which word.
    EXPECT_EQ(rig.channel.sent, std::vector<std::string>(c.asked, "quit"));
  }
}

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The limit counts code points from the end of the text, and is 12000 when none is given.
TEST(LogTail, CutsCodePointsNotBytes) {
  const std::string alef = "\u05d0";      // 2 bytes
  const std::string face = "\U0001F600";  // 4 bytes
  // 12,001 two-byte letters: the first one goes, 24,000 bytes stay.
  EXPECT_EQ(log_text_tail(repeat(alef, 12001)), repeat(alef, 12000));
  // A four-byte character at the cut stays whole.
  EXPECT_EQ(log_text_tail(face + "ab", 3), face + "ab");
  // Four code points in seven bytes against a limit of three: only the "x" goes. Counting bytes
  // would keep the last byte of the face and "ab", which is no valid text.
  EXPECT_EQ(log_text_tail("x" + face + "ab", 3), face + "ab");
  EXPECT_EQ(log_text_tail("short", 12000), "short");
  EXPECT_EQ(log_text_tail("", 12000), "");
}

// CR LF, a lone CR and a lone LF all become one LF.
TEST(LogTail, LineEndsAreSingleLineBreaks) {
  EXPECT_EQ(log_text_tail("a\r\nb\r\n", 100), "a\nb\n");
  EXPECT_EQ(log_text_tail("a\rb\nc", 100), "a\nb\nc");
  // A CR LF counts as one character when the tail is cut.
  EXPECT_EQ(log_text_tail("12\r\n34\r\n", 4), "\n34\n");
  // Shows that line ends are converted before the cut: 5000 lines of "ab\n" are 15000 characters,
  // and the last 12000 are 4000 lines. Cutting the raw text first would leave only 3000.
  EXPECT_EQ(log_text_tail(repeat("ab\r\n", 5000), 12000), repeat("ab\n", 4000));
}

TEST(LogTail, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "\xffb"
  // would be read as a single escape.
  EXPECT_EQ(log_text_tail("a\xff"
                          "b",
                          100),
            "a\uFFFD"
            "b");
  EXPECT_EQ(log_text_tail("\xd7", 100), "\uFFFD");                      // cut sequence at the end
  // UTF-8 does not allow A0 after ED, so the three bytes form no character and each is replaced on
  // its own.
  EXPECT_EQ(log_text_tail("\xed\xa0\x80", 100), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

using StartupTest = AppApiTest;

// The handler's answer decides the close: false cancels it after hiding the window, and once
// `quitting` is set the same call lets the window be destroyed.
TEST_F(StartupTest, ClosingHidesUnlessQuitting) {
  attach_window();
  window_->on_closing([this] { return api_->on_closing(); });
  window_->destroy();
  EXPECT_FALSE(window_->destroyed());
  EXPECT_FALSE(window_->visible());
  EXPECT_EQ(window_->hides(), 1);

  api_->quitting = true;
  window_->destroy();
  EXPECT_TRUE(window_->destroyed());
  EXPECT_EQ(window_->hides(), 1) << "a close that goes on does not hide first";
}

// With no window to hide and `quitting` not set, the handler must neither fail nor let the close
// go on.
TEST_F(StartupTest, ClosingWithoutAWindowStillCancels) {
  EXPECT_FALSE(api_->on_closing());
}

class ViewLogsTest : public AppApiTest {
 protected:
  // The base comes first because it makes the folder that the log file goes into; TearDown runs
  // the other way round, so the log has left the file before the folder is removed.
  void SetUp() override {
    AppApiTest::SetUp();
    log_open_file((dir_ / "startup.log").string());
  }
  void TearDown() override {
    log_open_file("");  // back to the console only
    AppApiTest::TearDown();
  }
  std::string log_file() const { return (dir_ / "startup.log").string(); }
};

// The request is logged before the file is opened, so the user finds it there. The exact
// comparison also shows that no "text" is sent when an application takes the file.
TEST_F(ViewLogsTest, OpensTheLogInItsApplicationAfterLoggingTheRequest) {
  log("before");
  const Json answer = api_->view_logs();
  EXPECT_EQ(answer.dump(), Json({{"ok", true}, {"path", log_file()}}).dump());
  EXPECT_EQ(shell_->opened(), std::vector<std::string>{log_file()});
  const std::string text = test::read_text(log_file());
  EXPECT_NE(text.find("before\r\n"), std::string::npos);
  EXPECT_NE(text.find("  view_logs requested\r\n"), std::string::npos);
}

TEST_F(ViewLogsTest, WithoutAnApplicationAnswersTheTail) {
  // With the shell failing, the log's text has to come in the answer itself.
  shell_->fail = true;
  log(repeat("\u05e9", 13000));
  const Json answer = api_->view_logs();
  ASSERT_TRUE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["path"], log_file());
  const std::string text = answer["text"];
  // The tail ends with the request's own line, line breaks as single LF.
  const std::string last = "  view_logs requested\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  // The time at the start of the last line differs on each run, so its 12 characters are left out
  // of the comparison.
  const std::string head = text.substr(0, text.size() - last.size() - 12);  // "HH:MM:SS.mmm"
  // `last` is 22 ASCII characters, so 12000 - 12 - 22 - 1 leaves 11965 letters and the line break
  // after them. The rest of the 13000 letters and the first line's time are cut off.
  EXPECT_EQ(head, repeat("\u05e9", 12000 - 12 - last.size() - 1) + "\n")
      << "12,000 code points in all";
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(ViewLogsTest, ShortLogComesWhole) {
  shell_->fail = true;
  const Json answer = api_->view_logs();
  // The time cannot be known beforehand, so it is taken from the file, whose only line is the
  // request.
  EXPECT_EQ(answer["text"], test::read_text(log_file()).substr(0, 12) + "  view_logs requested\n");
}

TEST_F(ViewLogsTest, UnreadableLogAnswersTheFailure) {
  shell_->fail = true;
  // The log leaves the file first, so the request's own line is not written there and startup.log
  // is really missing when its tail is wanted.
  log_open_file("");
  std::filesystem::remove(log_file());
  const Json answer = api_->view_logs();
  EXPECT_FALSE(answer["ok"].get<bool>());
  EXPECT_TRUE(answer["error"].is_string());
  EXPECT_NE(answer["error"].get<std::string>().find("startup.log"), std::string::npos);
  EXPECT_FALSE(answer.contains("text"));
}

}  // namespace
}  // namespace tovalen
