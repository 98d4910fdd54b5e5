// The history on its own, built from a store in a private folder, a fake service behind the
// real upload road, a page over a fake window, the settings and a clock in virtual time: what
// the dictation's calls keep, whose records are shown, the retries and where they tell of it.
#include "history/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/page.h"
#include "config/call_timeouts.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "speech/audio.h"
#include "speech/transcriber.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/history_note.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {
// Named, so that its helpers stay apart from the other history tests compiled in its batch.
namespace own_history {

namespace fs = std::filesystem;

constexpr std::int64_t NOW = 1766280000000;
const Json ACCOUNT_A = {{"email", "a@b.c"}, {"name", "A"}, {"token", "tok-a"}};
const Json ACCOUNT_B = {{"email", "other@b.c"}, {"name", "B"}, {"token", "tok-b"}};
// Retries that wait far longer than any test, and ones that come at once.
const RetryPolicy HOLD{3600, 3600, 24 * 3600};
const RetryPolicy SOON{0.02, 0.05, 3600};

// The reply of a finished job. Its `text` ends up as the record's text and as the `text` that
// retry_one() returns.
std::string completed(const std::string& text) {
  return json_text(Json{{"status", "COMPLETED"}, {"text", text}});
}
// A refusal carried in the reply's body. Its `error` becomes the record's error word for word, as
// "model busy" does below.
std::string refused(const std::string& error) {
  return json_text(Json{{"status", "FAILED"}, {"error", error}});
}

// Each test gets a running history signed in as ACCOUNT_A. Tests steer it through the members
// below: `http` decides what a retry gets back, `cfg` who is signed in, `now_ms` the wall time and
// `clock` the waits.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.set("account", ACCOUNT_A);
    history = start();
  }

  // A history on this test's folder, as a program start makes it.
  std::unique_ptr<History> start(HistoryFiles files = real_history_files()) {
    // `files` lets a test put failing file operations under the store; by default the real ones
    // write into `dir`.
    auto store = std::make_unique<HistoryStore>(dir, HistoryLimits{}, std::move(files));
    // Due times on the test's clock, so the waits of the retries run in virtual time.
    store->set_steady_clock([c = clock] { return static_cast<std::int64_t>(c->now_s() * 1000.0); });
    // The clipboard, tray, notifier and wall time go in as callbacks that read the members when
    // called, so a test may fill `tray` or `notifier` after the history exists.
    auto h = std::make_unique<History>(
        std::move(store), transcriber, page, cfg, *clock, [this]() -> Clipboard& { return *clip; },
        HistoryNotes{[this] { return tray; }, [this] { return notifier; }},
        [this] { return now_ms.load(); });
    // failed() sets the retry loop going. With HOLD it stays in its wait, so it does not compete
    // with a test that calls retry_one() itself.
    h->set_retry_policy(HOLD);
    return h;
  }

  // A stopped dictation of `samples` samples, kept before its transcription.
  std::string kept(const std::string& lang = "yi", std::size_t samples = 16000) {
    // rec_started() must come before begin(): the record's start time is taken here, not when the
    // audio is handed over.
    history->rec_started();
    return history->begin(lang, _wav_bytes(std::vector<float>(samples, 0.1f)), samples);
  }
  // Leaves a record in the failed state with its audio kept, one attempt counted and the retry
  // loop running.
  std::string failed_one(const std::string& error = "HTTP Error 500: Internal Server Error") {
    const std::string id = kept();
    history->failed(id, error);
    return id;
  }
  // The store belongs to the current history. After `history` is reset or replaced, an earlier
  // reference dangles, so call this afresh each time.
  HistoryStore& store() { return history->store(); }

  // Declared first because `dir` and `cfg` are built from its path, and so that it is destroyed
  // after everything that uses the folder.
  test::TempDir tmp;
  fs::path dir = tmp.path / "history";
  std::shared_ptr<FakeSecretBox> box = std::make_shared<FakeSecretBox>();
  Settings cfg{DEFAULTS(), tmp.path / "settings.json", box};
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::string site = "http://127.0.0.1:9";
  CallTimeouts timeouts;
  // Must stay below `http`, `site`, `timeouts` and `clock`, which it is built from. The account
  // callback is fixed to ACCOUNT_A's address and does not follow `cfg` when a test signs in
  // someone else.
  Transcriber transcriber{[this]() -> HttpClient& { return *http; }, site, timeouts,
                          [] { return std::string("a@b.c"); }, *clock};
  std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>();
  std::shared_ptr<WebView> window = view;
  Page page{window};
  std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
  // Both slots start empty, as on a desktop with neither; a test that expects notes puts a
  // FakeTray in.
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<TrayIcon> notifier;
  // Atomic, so that a test can move the time while another thread of the history reads it.
  std::atomic<std::int64_t> now_ms{NOW};
  // Declared last so that it is destroyed first: its callbacks reach `clip`, `tray`, `notifier`
  // and `now_ms` through `this`.
  std::unique_ptr<History> history;
};

TEST_F(HistoryTest, AKeptDictationCarriesItsStartLengthAndLanguageAndThePageHearsOfIt) {
  history->rec_started();
  now_ms = NOW + 4000;  // the stop comes later than the start
  // At 16000 samples a second, 24000 samples make the 1.5 seconds expected below.
  const std::string id = history->begin("he", _wav_bytes(std::vector<float>(24000)), 24000);
  const auto r = store().get(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start_ms, NOW);
  EXPECT_DOUBLE_EQ(r->seconds, 1.5);
  EXPECT_EQ(r->language, "he");
  EXPECT_EQ(r->state, HistoryState::transcribing);
  EXPECT_EQ(view->scripts().back(), "window.appHistory && window.appHistory()");

  history->forget(id);
  EXPECT_FALSE(store().get(id));
  EXPECT_FALSE(fs::exists(store().wav_path(id)));
  // A dictation that kept nothing has nothing to land or fail.
  EXPECT_NO_THROW(history->landed("", "text"));
  EXPECT_NO_THROW(history->failed("", "down"));
  EXPECT_TRUE(store().list().empty());
}

TEST_F(HistoryTest, TheKeepTextsSwitchIsReadAtEachLanding) {
  struct Case {
    const char* what;
    Json setting;  // null: not in the settings
    bool keeps;
  } cases[] = {
      {"never set", Json(), true},
      {"on", true, true},
      {"off", false, false},
      {"not a truth value", "no", true},
  };
  // One history runs through all the cases while only the setting changes, so a value remembered
  // from "on" would fail the "off" case. A value that is not a boolean counts as on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.update([&](Json& record) {
      if (c.setting.is_null())
        record.erase(HISTORY_SETTING);
      else
        record[HISTORY_SETTING] = c.setting;
    });
    const std::string id = kept();
    history->landed(id, "the words");
    EXPECT_EQ(store().get(id)->text, "the words") << "the page's list has it either way";
    EXPECT_FALSE(fs::exists(store().wav_path(id)));
    // With the switch off neither file is left, and the text above can only come from memory.
    EXPECT_EQ(fs::exists(store().record_path(id)), c.keeps);
    if (c.keeps) {
      EXPECT_EQ(Json::parse(test::read_text(store().record_path(id)))["text"], "the words");
    }
    EXPECT_EQ(history->list()["enabled"], c.keeps);
  }
}

TEST_F(HistoryTest, TheRecordsShownFollowTheSignedInAccount) {
  const std::string done = kept();
  history->landed(done, "mine");
  const std::string waiting = failed_one();
  EXPECT_FALSE(history->sync_owner()) << "the same account: nothing changed";

  struct Step {
    const char* what;
    Json account;
    bool changed;
    std::size_t shown, pending;
  } steps[] = {
      {"signed out", Json::object(), true, 0, 0},
      {"another account", ACCOUNT_B, true, 0, 0},
      {"the same other account", ACCOUNT_B, false, 0, 0},
      {"the first account again, its address in another case",
       {{"email", "A@B.C"}, {"token", "t2"}},
       true,
       2,
       1},
  };
  // The steps build on each other: the repeated account reports no change only because the step
  // before it signed that account in. At the end both records show again, but only the failed one
  // is pending.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    cfg.set("account", s.account);
    EXPECT_EQ(history->sync_owner(), s.changed);
    EXPECT_EQ(store().list().size(), s.shown);
    EXPECT_EQ(history->list()["items"].size(), s.shown);
    EXPECT_EQ(history->pending()["count"], s.pending);
  }

  // Another account has nothing to retry; back with its own, the waiting dictation is tried
  // again without anyone asking.
  cfg.set("account", ACCOUNT_B);
  ASSERT_TRUE(history->sync_owner());
  // Wait for the old loop to end first, so that the retry below can only come from the account's
  // return.
  ASSERT_TRUE(clock->run_until([&] { return !history->retrying(); }))
      << "the retries went on for an account signed out";
  // Set before sync_owner(), since the retry it starts may send its request at any time
  // afterwards.
  http->answer_json(completed("waited for"));
  cfg.set("account", ACCOUNT_A);
  ASSERT_TRUE(history->sync_owner());
  ASSERT_TRUE(clock->run_until([&] { return store().get(waiting)->state == HistoryState::done; }))
      << "the account's waiting dictation was not retried";
  EXPECT_EQ(store().get(waiting)->text, "waited for");
}

TEST_F(HistoryTest, ARetryRunsOnceAtATimeAndItsTextIsReadyOnTheNotifier) {
  auto on_notifier = std::make_shared<FakeTray>();
  notifier = on_notifier;
  tray = std::make_shared<FakeTray>();
  const std::string id = failed_one();
  Json during;
  http->set_handler([&](const HttpRequest&) {
    // This runs inside the first retry's own request. The second call has to be refused at once:
    // if it waited for the first, neither would ever finish.
    if (during.is_null()) during = history->retry_one(id);  // the page asks meanwhile
    return HttpResponse{200, "OK", completed("found")};
  });
  EXPECT_EQ(history->retry_one(id), (Json{{"ok", true}, {"text", "found"}}));
  EXPECT_EQ(during, (Json{{"ok", false}, {"error", "retry under way"}}));
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(store().get(id)->text, "found");
  EXPECT_EQ(history->retry_one(id),
            (Json{{"ok", false}, {"error", "dictation is not a failed one"}}));

  EXPECT_TRUE(std::static_pointer_cast<FakeTray>(tray)->notes().empty())
      << "the ready text is the notifier's";
  ASSERT_EQ(on_notifier->notes().size(), 1u);
  EXPECT_EQ(on_notifier->notes()[0],
            (std::pair<std::string, std::string>{test::HISTORY_READY_NOTE, "Tovalen"}));
  const auto click = on_notifier->click_of(0);
  ASSERT_TRUE(click);
  // Overwrite the clipboard first, so that finding "found" there proves the click itself copied
  // it.
  clip->set_text("something else");
  click();
  EXPECT_EQ(clip->read_text(), "found");
}

TEST_F(HistoryTest, AFailedRetryKeepsTheAudioAndCountsTheTry) {
  const std::string id = failed_one();
  // A copy taken before the retry, to compare byte for byte with the file afterwards.
  const std::string wav = *store().audio(id);
  http->answer_json(refused("model busy"));
  EXPECT_EQ(history->retry_one(id), (Json{{"ok", false}, {"error", "model busy"}}));
  const auto r = store().get(id);
  EXPECT_EQ(r->state, HistoryState::failed);
  EXPECT_EQ(r->error, "model busy");
  // The dictation's own failure was the first attempt, the refused retry the second.
  EXPECT_EQ(r->attempts, 2);
  EXPECT_EQ(test::read_text(store().wav_path(id)), wav);
}

TEST_F(HistoryTest, AFolderThatCannotBeWrittenIsToldOnTheTrayOnce) {
  auto on_tray = std::make_shared<FakeTray>();
  auto on_notifier = std::make_shared<FakeTray>();
  tray = on_tray;
  notifier = on_notifier;
  HistoryFiles broken;
  broken.write = [](const fs::path&, const std::string&, bool) {
    throw std::runtime_error("No space left on device");
  };
  broken.remove = [](const fs::path&) { return true; };
  // The new history is built before the assignment destroys the old one, so for a moment both
  // exist on the same folder.
  history = start(broken);
  const std::string first = kept(), second = kept();
  EXPECT_TRUE(store().audio(first));
  EXPECT_TRUE(store().audio(second)) << "the audio is kept in memory";
  const auto notes = on_tray->notes();
  // Two dictations failed to be written, yet there is one note.
  ASSERT_EQ(notes.size(), 1u);
  // rfind with position 0 matches only at the very start: the note opens with the user's words and
  // carries the system's reason further on.
  EXPECT_EQ(notes[0].first.rfind("\u05d3\u05d9 \u05d4\u05d9\u05e1\u05d8", 0), 0u) << notes[0].first;
  EXPECT_NE(notes[0].first.find("No space left on device"), std::string::npos) << notes[0].first;
  EXPECT_EQ(notes[0].second, "Tovalen");
  // Unlike the ready text of a retry, which goes to the notifier, this warning belongs to the
  // tray.
  EXPECT_TRUE(on_notifier->notes().empty());
}

TEST_F(HistoryTest, ItsEndStopsTheRetryLoopInItsWaitAndLosesNothing) {
  const std::string id = failed_one();
  // Without a loop in its wait, the reset below would prove nothing.
  ASSERT_TRUE(history->retrying());
  // Its wait is for an hour: only the end of the history stops it (the join would hang).
  history.reset();
  EXPECT_TRUE(http->requests().empty());

  http->answer_json(completed("later"));
  history = start();
  // The first history is gone, so this record was read back from the folder.
  const auto r = store().get(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, HistoryState::failed);
  EXPECT_TRUE(fs::exists(store().wav_path(id)));
  // Set before recover(), so that the loop it starts begins with the short waits instead of the
  // HOLD that start() put in.
  history->set_retry_policy(SOON);
  history->recover();
  ASSERT_TRUE(clock->run_until([&] { return store().get(id)->state == HistoryState::done; }))
      << "the next start did not retry it";
  EXPECT_EQ(store().get(id)->text, "later");
}

}  // namespace own_history
}  // namespace
}  // namespace tovalen
