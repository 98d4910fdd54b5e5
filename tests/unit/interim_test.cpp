#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

class InterimTest : public DictationTest {
 protected:
  // The service answers the n-th request with texts[n], then the last one again and again.
  void answer_in_turn(std::vector<std::string> texts) {
    http_->set_handler([texts, n = std::make_shared<std::atomic<int>>(0)](const HttpRequest&) {
      const int i = (*n)++;
      const std::string& t = texts[std::min<std::size_t>(i, texts.size() - 1)];
      return HttpResponse{200, "OK", completed(t)};
    });
  }
  std::vector<std::string> pasted() const {
    std::vector<std::string> out;
    for (const std::string& e : journal_->entries())
      if (e.rfind("clip.write ", 0) == 0) out.push_back(e.substr(11));
    return out;
  }
};

// Pass texts A B C, A B C D E, A B X, A B X Y: only the agreement of the first two is typed;
// later passes neither revise nor extend it.
TEST_F(InterimTest, TypesWhatTwoPassesAgreeOnAndOnlyExtends) {
  answer_in_turn({"A B C", "A B C D E", "A B X", "A B X Y"});
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return http_->requests().size() >= 5; }, "interim passes did not run");
  rec().on = false;
  wait_threads();
  EXPECT_EQ(pasted(), (std::vector<std::string>{"A B C"}));
  EXPECT_EQ(typed(), "A B C");
  for (const std::string& k : kb_->sent()) EXPECT_NE(k, "backspace");
}

TEST_F(InterimTest, NothingIsSentWhileTheShortcutIsHeld) {
  answer_in_turn({"A"});
  kb_->press_combo("ctrl+alt+y");
  dictation_->_start_rec("yi");
  mic_->deliver_samples(16000);
  // Each pass asks about the three keys; wait for a few passes.
  wait_until([&] { return kb_->queries() >= 9; }, "interim passes did not run");
  rec().on = false;
  wait_threads();
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_TRUE(kb_->sent().empty());
}

// A hands-free dictation goes on while a shortcut is captured or after a sign-out; its running
// text waits, since the focus may be anywhere then.
TEST_F(InterimTest, NothingIsTypedWhileCapturingAShortcutOrSignedOut) {
  struct Case {
    const char* what;
    std::function<void(bool)> pause;
  } cases[] = {
      {"capturing a shortcut", [this](bool on) { capturing_ = on; }},
      {"signed out",
       [this](bool on) {
         cfg_->set("account", on ? Json::object() : Json{{"email", "a@b.c"}, {"token", "tok"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->clear();
    answer_in_turn({"A B"});
    c.pause(true);
    dictation_->_start_rec("yi");
    mic_->deliver_samples(8000);
    const int queries = kb_->queries();
    // Each pass asks about the first key; by the third, two passes could have typed.
    wait_until([&] { return kb_->queries() >= queries + 3; }, "interim passes did not run");
    EXPECT_TRUE(pasted().empty()) << "typed while paused";
    c.pause(false);
    wait_until([&] { return !pasted().empty(); }, "no running text after the pause");
    EXPECT_EQ(pasted(), (std::vector<std::string>{"A B"}));
    rec().on = false;
    wait_threads();
  }
}

TEST_F(InterimTest, ShortRecordingIsNotSent) {
  answer_in_turn({"A"});
  dictation_->_start_rec("yi");
  mic_->deliver_samples(7999);
  // The held test runs once per pass with no keys down: a query of the first key each time.
  wait_until([&] { return kb_->queries() >= 3; }, "interim passes did not run");
  rec().on = false;
  wait_threads();
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(InterimTest, EmptyPassesChangeNothing) {
  answer_in_turn({"A B", "  ", "A B C", "A B C"});
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return http_->requests().size() >= 4; }, "interim passes did not run");
  rec().on = false;
  wait_threads();
  // prev stayed "A B" across the blank pass, so the third pass already agrees on "A B".
  ASSERT_FALSE(pasted().empty());
  EXPECT_EQ(pasted()[0], "A B");
}

// A pass of one dictation that returns after a later dictation has begun must not type there.
TEST_F(InterimTest, APassOutlivingItsDictationTypesNothing) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  http_->set_handler([&](const HttpRequest&) {
    const int call = ++calls;
    if (call == 2) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The later dictation's own passes hear nothing: whatever reaches the field can only be
    // the outliving pass's (two of its passes agree on "A B").
    return HttpResponse{200, "OK", completed(call <= 2 ? "A B" : "")};
  });
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return calls.load() >= 2; }, "second pass did not start");
  rec().on = false;              // the first dictation stops ...
  dictation_->_start_rec("yi");  // ... and the next one records
  mic_->deliver_samples(8000);
  release = true;
  wait_until([&] { return calls.load() >= 3; }, "the new dictation's pass did not run");
  rec().on = false;
  wait_threads();
  EXPECT_TRUE(pasted().empty());
}

// The dictation may end and the next one begin after a pass has decided to type (its last
// test of the shortcut) but before it typed: the old text must not reach the new dictation.
TEST_F(InterimTest, APassDecidedJustBeforeItsDictationEndedTypesNothing) {
  answer_in_turn({"A B", "A B C"});
  std::atomic<bool> fired{false};
  // The interim thread alone asks about keys here; the query after the second transcription is
  // its last test before typing "A B".
  kb_->on_query = [&](const std::string&) {
    if (http_->requests().size() == 2 && !fired.exchange(true)) {
      rec().on = false;              // the first dictation stops ...
      dictation_->_start_rec("yi");  // ... and the next one records
    }
  };
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return fired.load(); }, "the second pass did not run");
  rec().on = false;
  wait_threads();
  EXPECT_TRUE(pasted().empty());
  EXPECT_EQ(typed(), "");
}

// A pass a second: the time between two requests is the period, whatever the transcription took.
TEST_F(InterimTest, PassesComeOneSecondApart) {
  std::mutex mu;
  std::vector<double> at;
  http_->set_handler([&](const HttpRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    at.push_back(clock_->now_s());
    // Texts that never agree: nothing is typed, so no typing pause falls between the passes.
    return HttpResponse{200, "OK", completed(std::string(1, static_cast<char>('A' + at.size())))};
  });
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return http_->requests().size() >= 4; }, "interim passes did not run");
  rec().on = false;
  wait_threads();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(at.size(), 4u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i] - at[i - 1], 1.0) << i;
  EXPECT_TRUE(pasted().empty());
}

}  // namespace
}  // namespace tovalen
