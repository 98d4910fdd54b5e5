#include "dictation/hotkey_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "overlay/rec_overlay.h"
#include "tests/fakes/fake_tray.h"
#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

using S = GestureState;

class HotkeyLoopTest : public DictationTest {
 protected:
  int opens() const {
    const auto e = journal_->entries();
    return static_cast<int>(std::count_if(
        e.begin(), e.end(), [](const std::string& s) { return s.rfind("audio.open", 0) == 0; }));
  }
  // One poll at `t` with the Yiddish shortcut held down or every key let go.
  void poll_yi(HotkeyPoller& poller, double t, bool down) {
    if (down)
      kb_->press_combo("ctrl+alt+y");
    else
      kb_->release_all();
    poller.step(t);
  }
  int stops() const {
    const auto e = journal_->entries();
    return static_cast<int>(std::count(e.begin(), e.end(), "audio.stop"));
  }
};

TEST_F(HotkeyLoopTest, DownNeedsEveryPart) {
  kb_->press_combo("ctrl+alt");
  EXPECT_FALSE(shortcuts_->down("ctrl+alt+y"));
  kb_->press("y");
  EXPECT_TRUE(shortcuts_->down("ctrl+alt+y"));
  EXPECT_FALSE(shortcuts_->down(""));
  EXPECT_FALSE(shortcuts_->down("ctrl++y"));  // an empty part cannot be resolved
  EXPECT_FALSE(shortcuts_->down("ctrl+alt+y+"));
  kb_->make_unknown("weird");
  EXPECT_FALSE(shortcuts_->down("ctrl+weird"));
}

TEST_F(HotkeyLoopTest, AnyHotkeyPrefersYiThenHeThenEn) {
  cfg_->set("hotkey_yi", "alt+v");
  cfg_->set("hotkey_he", "ctrl+alt+v");
  cfg_->set("hotkey_en", "v");
  EXPECT_EQ(shortcuts_->any_hotkey(), std::nullopt);
  kb_->press_combo("ctrl+alt+v");
  EXPECT_EQ(shortcuts_->any_hotkey(), "yi");
  cfg_->set("hotkey_yi", "");
  EXPECT_EQ(shortcuts_->any_hotkey(), "he");
  kb_->release("ctrl");
  kb_->release("alt");
  EXPECT_EQ(shortcuts_->any_hotkey(), "en");
}

TEST_F(HotkeyLoopTest, OverlappingCombosStartTheFirstLanguage) {
  cfg_->set("hotkey_yi", "alt+v");
  cfg_->set("hotkey_he", "ctrl+alt+v");
  HotkeyPoller poller = make_poller();
  kb_->press_combo("ctrl+alt+v");
  EXPECT_DOUBLE_EQ(poller.step(1.0), POLL_PERIOD);
  EXPECT_EQ(poller.state(), S::armed);
  EXPECT_EQ(poller.lang(), "yi");
  EXPECT_TRUE(rec().on.load());
  EXPECT_EQ(statuses(), (std::vector<std::string>{REC_STATUS}));
}

TEST_F(HotkeyLoopTest, DuringADictationOnlyItsComboIsWatched) {
  HotkeyPoller poller = make_poller();
  kb_->press_combo("ctrl+alt+h");
  poller.step(1.0);
  ASSERT_EQ(poller.lang(), "he");
  poller.step(1.5);
  ASSERT_EQ(poller.state(), S::hold);

  kb_->clear_asked();
  kb_->release("h");
  kb_->press("y");  // the Yiddish combo is down now, and the Hebrew one is not
  poller.step(1.6);
  EXPECT_EQ(poller.state(), S::idle);  // released: stop
  for (const std::string& name : kb_->asked()) EXPECT_NE(name, "y") << "looked at another combo";
  EXPECT_EQ(stops(), 1);

  // The chosen language's combo is read afresh at every poll.
  kb_->release_all();
  kb_->press_combo("ctrl+alt+h");
  poller.step(2.0);
  ASSERT_EQ(poller.state(), S::armed);
  cfg_->set("hotkey_he", "f9");
  poller.step(2.1);  // ctrl+alt+h still down, but the combo is now f9: released
  EXPECT_EQ(poller.state(), S::wait2);
}

TEST_F(HotkeyLoopTest, EachPollLooksAtTheKeyboardOnceForAllItsKeys) {
  cfg_->set("hotkey_yi", "ctrl+alt+y");
  cfg_->set("hotkey_he", "ctrl+shift+h");
  cfg_->set("hotkey_en", "f8");
  HotkeyPoller poller = make_poller();
  // A key that goes down while the poll asks about its combos is not part of that poll's look.
  kb_->on_query = [this](const std::string& name) {
    if (name == "shift") kb_->press("f8");
  };
  kb_->press("ctrl");
  poller.step(1.0);
  EXPECT_EQ(kb_->snapshots(), 1);
  EXPECT_GE(kb_->queries(), 4);  // ctrl, alt (yi), ctrl, shift (he), f8 (en)
  EXPECT_EQ(poller.state(), S::idle);
  kb_->on_query = nullptr;

  poller.step(1.02);  // f8 is down by now
  EXPECT_EQ(kb_->snapshots(), 2);
  ASSERT_EQ(poller.state(), S::armed);
  ASSERT_EQ(poller.lang(), "en");
  poller.step(1.04);
  EXPECT_EQ(kb_->snapshots(), 3);

  capturing_ = true;
  poller.step(1.06);  // paused: no look at all
  EXPECT_EQ(kb_->snapshots(), 3);
}

// Between polls the loop may wait for a key event instead of the poll period only where no
// clock runs: a hold, a double tap's window and a hands-free dictation all need their polls.
TEST_F(HotkeyLoopTest, OnlyAnIdleListeningPollWaitsForAKeyEvent) {
  HotkeyPoller poller = make_poller();
  struct Step {
    double t;
    bool down;
    S state;
    bool waits;
  };
  const Step steps[] = {
      {1.00, false, S::idle, true},           {1.02, true, S::armed, false},
      {1.04, false, S::wait2, false},         {1.06, true, S::locked_press, false},
      {1.08, false, S::locked_listen, false}, {1.50, true, S::locked_stop, false},
      {1.52, false, S::idle, true},           {2.00, true, S::armed, false},
      {2.60, true, S::hold, false},           {2.62, false, S::idle, true},
  };
  for (const Step& st : steps) {
    poll_yi(poller, st.t, st.down);
    EXPECT_EQ(poller.state(), st.state) << st.t;
    EXPECT_EQ(poller.waits_for_keys(), st.waits) << st.t;
  }
  capturing_ = true;
  poller.step(3.0);
  EXPECT_FALSE(poller.waits_for_keys()) << "a paused listener looks again after its pause";
}

TEST_F(HotkeyLoopTest, PauseKeepsTheGestureAndForgetsTheKeys) {
  HotkeyPoller poller = make_poller();
  capturing_ = true;
  kb_->press_combo("ctrl+alt+y");
  EXPECT_DOUBLE_EQ(poller.step(1.0), PAUSE_PERIOD);
  EXPECT_DOUBLE_EQ(poller.step(1.05), PAUSE_PERIOD);
  EXPECT_EQ(poller.state(), S::idle);
  EXPECT_EQ(kb_->queries(), 0);
  EXPECT_EQ(kb_->snapshots(), 0);
  EXPECT_EQ(kb_->rests(), 1) << "the keyboard hears of each pause once";
  capturing_ = false;
  poller.step(1.1);  // held across the pause: a new press
  EXPECT_EQ(poller.state(), S::armed);
  EXPECT_EQ(opens(), 1);

  // Signed out mid-dictation: paused, the gesture stays, the recording goes on.
  cfg_->set("account", Json::object());
  EXPECT_DOUBLE_EQ(poller.step(1.2), PAUSE_PERIOD);
  EXPECT_EQ(poller.state(), S::armed);
  EXPECT_TRUE(rec().on.load());
  EXPECT_EQ(kb_->rests(), 2);
}

TEST_F(HotkeyLoopTest, FailedStartWarnsAndHeldKeysDoNotRestart) {
  mic_->open_error = "no default input device";
  auto notes = std::make_shared<FakeTray>();
  notifier_ = notes;  // a desktop without a tray icon
  HotkeyPoller poller = make_poller();
  kb_->press_combo("ctrl+alt+y");
  poller.step(1.0);
  EXPECT_EQ(poller.state(), S::idle);
  EXPECT_FALSE(rec().on.load());
  // "קיין מיקראָפֿאָן ניט געפֿונען": the user's words, the technical text in the log.
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{
                WARN + "\u05e7\u05d9\u05d9\u05df "
                       "\u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df "
                       "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e4\u05bf\u05d5\u05e0\u05e2\u05df"}));
  // With the window hidden the bar says so for a moment, and a notification in the same words.
  EXPECT_TRUE(overlay_.wanted());
  EXPECT_EQ(overlay_.label(), no_mic_label("yi"));
  ASSERT_EQ(notes->notes().size(), 1u);
  EXPECT_EQ("\u26a0\ufe0f " + notes->notes()[0].first, statuses().back());

  mic_->open_error.clear();
  poller.step(1.02);
  poller.step(1.04);
  EXPECT_EQ(opens(), 1);  // still held: no new start
  kb_->release_all();
  poller.step(1.06);
  kb_->press_combo("ctrl+alt+y");
  poller.step(1.08);
  EXPECT_EQ(opens(), 2);
  EXPECT_EQ(poller.state(), S::armed);
  // The recording bar is not cut short by the notice's end.
  EXPECT_EQ(overlay_.label(), rec_label("yi"));
  EXPECT_TRUE(overlay_.wanted());
}

TEST_F(HotkeyLoopTest, StartThatFailsToRunClosesTheStream) {
  mic_->start_error = "device busy";
  HotkeyPoller poller = make_poller();
  kb_->press_combo("ctrl+alt+y");
  poller.step(1.0);
  EXPECT_EQ(poller.state(), S::idle);
  EXPECT_EQ(journal_->entries(),
            (std::vector<std::string>{"audio.open 16000 1", "audio.start", "audio.close"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{WARN + "device busy"}));
  EXPECT_EQ(rec().stream, nullptr);
}

TEST_F(HotkeyLoopTest, DoubleTapLocksAndTapEnds) {
  HotkeyPoller poller = make_poller();
  const struct {
    double t;
    bool down;
    S want;
  } polls[] = {{1.0, true, S::armed},          {1.1, false, S::wait2},
               {1.3, true, S::locked_press},   {1.4, false, S::locked_listen},
               {5.0, false, S::locked_listen}, {6.0, true, S::locked_stop},
               {6.1, false, S::idle}};
  for (const auto& p : polls) {
    poll_yi(poller, p.t, p.down);
    EXPECT_EQ(poller.state(), p.want) << p.t;
  }
  EXPECT_EQ(statuses(), (std::vector<std::string>{REC_STATUS, LOCKED_STATUS}));
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(stops(), 1);
  EXPECT_FALSE(rec().on.load());
}

TEST_F(HotkeyLoopTest, LongRecordingIsStoppedAndHeldKeysWaitForANewPress) {
  HotkeyPoller poller = make_poller();
  kb_->press_combo("ctrl+alt+y");
  poller.step(10.0);
  poller.step(10.5);
  ASSERT_EQ(poller.state(), S::hold);
  poller.step(10.0 + MAX_RECORDING_SECONDS - 1.0);
  EXPECT_EQ(stops(), 0);
  poller.step(10.0 + MAX_RECORDING_SECONDS);
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(poller.state(), S::idle);
  EXPECT_FALSE(rec().on.load());
  poller.step(10.0 + MAX_RECORDING_SECONDS + 0.02);  // still held
  EXPECT_EQ(opens(), 1);
  kb_->release_all();
  poller.step(10.0 + MAX_RECORDING_SECONDS + 0.04);
  EXPECT_EQ(stops(), 1);  // the release of the old press stops nothing more
  kb_->press_combo("ctrl+alt+y");
  poller.step(10.0 + MAX_RECORDING_SECONDS + 0.06);
  EXPECT_EQ(opens(), 2);
}

// Reached while a shortcut is being captured or after a sign-out, the limit stops the
// recording; the text reaches the page but is typed nowhere, since the focus may be anywhere.
TEST_F(HotkeyLoopTest, LimitReachedWhilePausedStopsAndTypesNothing) {
  struct Case {
    const char* what;
    std::function<void()> pause;
  } cases[] = {
      {"signed out", [this] { cfg_->set("account", Json::object()); }},
      {"capturing a shortcut", [this] { capturing_ = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg_->set("account", Json{{"email", "a@b.c"}, {"name", "A"}, {"token", "tok"}});
    capturing_ = false;
    http_->answer_json(completed("forgotten words"));
    HotkeyPoller poller = make_poller();
    for (auto [t, down] : {std::pair{1.0, true}, {1.1, false}, {1.3, true}, {1.4, false}})
      poll_yi(poller, t, down);
    ASSERT_EQ(poller.state(), S::locked_listen);
    mic_->deliver_samples(8000);
    const std::size_t stops_before = stops(), sent = kb_->sent().size();
    const std::size_t before = pushes().size();
    c.pause();
    poller.step(1.0 + MAX_RECORDING_SECONDS - 0.1);
    EXPECT_EQ(stops(), stops_before) << "stopped before the limit";
    poller.step(1.0 + MAX_RECORDING_SECONDS);
    EXPECT_EQ(stops(), stops_before + 1);
    EXPECT_EQ(poller.state(), S::idle);
    EXPECT_FALSE(rec().on.load());
    wait_threads();  // the text lands on a thread of its own
    EXPECT_FALSE(overlay_.wanted());
    const auto got = pushes();
    EXPECT_EQ(std::vector(got.begin() + before, got.end()),
              (std::vector<std::pair<std::string, std::string>>{{"appStatus", UPLOAD_STATUS},
                                                                {"appLast", "forgotten words"}}));
    EXPECT_EQ(kb_->sent().size(), sent) << "typed while paused";
  }
  capturing_ = false;
}

TEST_F(HotkeyLoopTest, EnsureListeningRefusesWithoutAccountOrShortcut) {
  int bars_started = 0;
  HotkeyListener listener(
      *shortcuts_, *dictation_, *cfg_, capturing_, [kb = kb_]() -> Keyboard& { return *kb; },
      *clock_, [] {}, [&] { ++bars_started; });
  cfg_->set("account", Json::object());
  listener._ensure_listening();
  EXPECT_FALSE(listener._listening.load());
  cfg_->set("account", Json{{"token", "tok"}});
  for (const char* k : {"hotkey_yi", "hotkey_he", "hotkey_en"}) cfg_->set(k, "");
  listener._ensure_listening();
  EXPECT_FALSE(listener._listening.load());
  EXPECT_EQ(bars_started, 0);
}

// The listener starts once, polls only the committed shortcut on its own thread, and its end
// ends the polls.
TEST_F(HotkeyLoopTest, TheListenerStartsOncePollsAndEndsWithItsOwner) {
  cfg_->set("hotkey_en", "f8");
  for (const char* k : {"hotkey_yi", "hotkey_he"}) cfg_->set(k, "");
  std::atomic<int> loads{0}, bars{0};
  auto listener = std::make_unique<HotkeyListener>(
      *shortcuts_, *dictation_, *cfg_, capturing_, [kb = kb_]() -> Keyboard& { return *kb; },
      *clock_, [&] { ++loads; }, [&] { ++bars; });
  listener->_ensure_listening();
  listener->_ensure_listening();
  EXPECT_TRUE(listener->_listening.load());
  for (int i = 0; i < 3000 && kb_->queries() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(kb_->queries(), 3);
  for (const std::string& name : kb_->asked()) EXPECT_EQ(name, "f8");
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(bars.load(), 1);
  listener.reset();
  const int after_end = kb_->queries();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(kb_->queries(), after_end);
}

}  // namespace
}  // namespace tovalen
