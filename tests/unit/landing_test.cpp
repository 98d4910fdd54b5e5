// How a stopped dictation's text reaches the field: only what it typed itself is ever taken
// back, a clipboard too large to snapshot is never touched, the listener is free while a service
// hangs and texts land in stop order, the relaunch's show waits for the landing, and text meant
// for another program never goes into our own window.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/hotkey_loop.h"
#include "history/history_store.h"
#include "tests/support/own_window_status.h"
#include "tests/unit/api_dictation_fixture.h"
#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

using test::OWN_WINDOW_STATUS;

// A transcription service that keeps its first answer back until the test lets it go.
class HeldService {
 public:
  HeldService(FakeHttp& http, std::shared_ptr<Journal> journal, std::vector<std::string> texts)
      : journal_(std::move(journal)), texts_(std::move(texts)) {
    http.set_handler([this](const HttpRequest&) {
      std::unique_lock<std::mutex> lock(mu_);
      const std::size_t n = calls_++;
      cv_.notify_all();
      // Bounded, so that a listener that waits for the answer ends the test instead of hanging.
      if (n == 0) cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      // Journaled under the lock: a call counted by wait_calls has journaled its answer unless
      // it is the held one.
      journal_->add("http.answer " + texts_.at(n));
      return HttpResponse{200, "OK", completed(texts_.at(n))};
    });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_calls(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ >= n; });
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::vector<std::string> texts_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t calls_ = 0;
  bool released_ = false;
};

// What the landing tests read back, over a dictation built from fakes or an Api holding one.
template <class Base>
class Landing : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    this->clip_->set_text("user clipboard");
  }
  int backspaces() const {
    const auto sent = this->kb_->sent();
    return static_cast<int>(std::count(sent.begin(), sent.end(), "backspace"));
  }
  std::vector<std::string> clip_writes() const {
    std::vector<std::string> out;
    for (const std::string& e : this->journal_->entries())
      if (e.rfind("clip.write ", 0) == 0) out.push_back(e.substr(11));
    return out;
  }
  std::size_t index_of(const std::string& entry) const {
    const auto e = this->journal_->entries();
    return static_cast<std::size_t>(std::find(e.begin(), e.end(), entry) - e.begin());
  }
  // One hold-to-talk gesture on the Yiddish shortcut, from press to release, at `t`.
  void hold_and_release(HotkeyPoller& poller, double t) {
    this->kb_->press_combo("ctrl+alt+y");
    poller.step(t);
    this->mic_->deliver_samples(16000);
    poller.step(t + 0.5);
    this->kb_->release_all();
    poller.step(t + 0.6);
  }
};

using LandingTest = Landing<DictationTest>;

// Paste-last is the page's operation, on the whole program: its history and its window.
class LandingApiTest : public Landing<ApiDictationTest> {
 protected:
  // A landed text for paste-last to find.
  void keep_last(const std::string& text) {
    const std::string id =
        api_->history.store().begin("yi", 1000, 1.0, std::string(44, '\0'), 1000);
    api_->history.store().landed(id, text, 2000);
  }
};

// The dictation's own running text is revised by its final text; once anything else was typed
// in between (paste-last), the final text goes in whole and nothing is taken back.
TEST_F(LandingApiTest, ALandingTakesBackOnlyWhatItsDictationTyped) {
  struct Case {
    const char* what;
    const char* running;  // typed while recording ("" none)
    bool paste_last;      // paste-last while the transcription is pending
    int backspaces;
    std::vector<std::string> pasted;
  } cases[] = {
      {"own running text extended", "hello wor", false, 0, {"hello wor", "ld"}},
      {"own running text revised", "hello word", false, 1, {"hello word", "ld"}},
      {"paste-last after running text",
       "hello wor",
       true,
       0,
       {"hello wor", "<last>", "hello world"}},
      {"paste-last, no running text", "", true, 0, {"<last>", "hello world"}},
  };
  keep_last("earlier text");  // what paste-last pastes, until a case lands its own text
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->clear();
    const int before = backspaces();
    api_->_start_rec("yi");
    mic_->deliver_samples(16000);
    if (*c.running) api_->_type_incremental(c.running);  // as interim transcription would
    const std::string last = api_->history.store().last_text().value_or("");
    const Dictation::StopJob job = api_->dictation._stop_capture("yi", true);
    if (c.paste_last) EXPECT_EQ(api_->paste_last(), (Json{{"ok", true}}));
    http_->answer_json(completed("hello world"));
    api_->dictation._finish_stop(job);
    EXPECT_EQ(backspaces() - before, c.backspaces);
    std::vector<std::string> pasted = c.pasted;
    std::replace(pasted.begin(), pasted.end(), std::string("<last>"), last);
    EXPECT_EQ(clip_writes(), pasted);
    wait_threads();
    EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user clipboard"}}}));
  }
}

// A clipboard over the snapshot limit (a large screenshot) can be neither kept whole nor put
// back: the text is typed key by key, and the clipboard is never written or restored.
TEST_F(LandingTest, AClipboardTooLargeToSnapshotIsLeftAlone) {
  const ClipboardSnapshot screenshot{{{"image/png", std::string(1000, 'p')}}};
  struct Case {
    const char* what;
    const char* running;
    std::vector<std::string> typed;
  } cases[] = {
      {"final text only", "", {"hello world"}},
      {"running text, then the final text", "hello", {"hello", " world"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clip_->set(screenshot);
    clip_->oversize(true);
    journal_->clear();
    const std::size_t typed_before = kb_->typed().size();
    dictation_->_start_rec("yi");
    mic_->deliver_samples(16000);
    if (*c.running) dictation_->_type_incremental(c.running);
    http_->answer_json(completed("hello world"));
    dictation_->_stop_and_type("yi");
    wait_threads();
    const auto typed = kb_->typed();
    EXPECT_EQ(std::vector(typed.begin() + static_cast<std::ptrdiff_t>(typed_before), typed.end()),
              c.typed);
    EXPECT_TRUE(clip_writes().empty());
    EXPECT_EQ(index_of("clip.restore"), journal_->entries().size()) << "restored";
    EXPECT_EQ(clip_->content(), screenshot);
  }
}

// The service hangs on the first dictation: the listener goes on polling, a second dictation
// records, and the two texts land in the order they were spoken, the second after the first.
TEST_F(LandingTest, TheListenerRecordsWhileAServiceHangsAndTextsLandInOrder) {
  HeldService service(*http_, journal_, {"first words", "second words"});
  HotkeyPoller poller = make_poller();
  hold_and_release(poller, 1.0);
  ASSERT_TRUE(service.wait_calls(1));
  // The listener is back while the first answer is held: the second gesture records.
  hold_and_release(poller, 2.0);
  const auto entries = journal_->entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "audio.open 16000 1"), 2);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "audio.stop"), 2);
  EXPECT_EQ(index_of("http.answer first words"), entries.size())
      << "the second dictation waited for the first one's answer";
  ASSERT_TRUE(service.wait_calls(2));
  service.release();
  wait_threads();
  EXPECT_EQ(clip_writes(), (std::vector<std::string>{"first words", "second words"}));
  EXPECT_LT(index_of("http.answer second words"), index_of("http.answer first words"))
      << "the second transcription waited for the first";
  EXPECT_EQ(backspaces(), 0);
  // The first text landed while the second dictation was the one on the status line: it keeps
  // the line.
  EXPECT_EQ(statuses(), (std::vector<std::string>{REC_STATUS, UPLOAD_STATUS, REC_STATUS,
                                                  UPLOAD_STATUS, TYPED_STATUS}));
  EXPECT_FALSE(overlay_.wanted());
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user clipboard"}}}));
}

// A second launch while a dictation records or its text is on its way raises the window only
// once the text is in the field; when nothing is under way, at once.
TEST_F(LandingTest, TheRelaunchShowWaitsUntilTheTextHasLanded) {
  window_->on_show = [this] { journal_->add("window.show"); };
  HeldService service(*http_, journal_, {"spoken words"});
  dictation_->_start_rec("yi");
  mic_->deliver_samples(16000);
  dictation_->_relaunch_show();
  EXPECT_EQ(window_->shows(), 0) << "raised while recording";
  dictation_->_stop_in_background("yi");
  ASSERT_TRUE(service.wait_calls(1));
  dictation_->_relaunch_show();
  EXPECT_EQ(window_->shows(), 0) << "raised while transcribing";
  service.release();
  wait_threads();
  EXPECT_EQ(window_->shows(), 1);
  EXPECT_LT(index_of("key ctrl+v"), index_of("window.show")) << "raised before the paste";
  dictation_->_relaunch_show();
  EXPECT_EQ(window_->shows(), 2);
}

// A failed start lands nothing: a show deferred meanwhile is not lost.
TEST_F(LandingTest, AShowDeferredByAFailedStartComesAfterIt) {
  HotkeyPoller poller = make_poller();
  mic_->open_error = std::string("no microphone");
  kb_->press_combo("ctrl+alt+y");
  rec().on = true;  // the relaunch arrives while the start is under way
  dictation_->_relaunch_show();
  rec().on = false;
  poller.step(1.0);
  EXPECT_EQ(window_->shows(), 1);
}

// Our own window has the focus: the text goes to the page and nothing is typed; the status does
// not claim it was typed.
TEST_F(LandingTest, ADictationIntoOurOwnWindowGoesToThePageOnly) {
  kb_->focus_ours(true);
  http_->answer_json(completed("spoken words"));
  dictation_->_start_rec("yi");
  mic_->deliver_samples(16000);
  dictation_->_stop_and_type("yi");
  EXPECT_TRUE(kb_->sent().empty());
  EXPECT_TRUE(kb_->typed().empty());
  EXPECT_TRUE(clip_writes().empty());
  const auto s = statuses();
  EXPECT_EQ(std::count(s.begin(), s.end(), TYPED_STATUS), 0);
  EXPECT_EQ(s.back(), OWN_WINDOW_STATUS);
  const auto p = pushes();
  EXPECT_NE(
      std::find(p.begin(), p.end(), std::pair<std::string, std::string>{"appLast", "spoken words"}),
      p.end());
}

// Paste-last from our page: the window goes away first and the text goes to the window that
// gets the focus back; if the focus stays with us, nothing is pasted and the page hears so.
TEST_F(LandingApiTest, PasteLastFromThePagePastesIntoTheWindowBeforeOurs) {
  keep_last("earlier text");
  kb_->focus_ours(true);
  EXPECT_EQ(api_->paste_last(), (Json{{"ok", false}, {"error", "no other window to paste into"}}));
  EXPECT_EQ(window_->hides(), 1);
  EXPECT_TRUE(kb_->sent().empty());
  EXPECT_TRUE(clip_writes().empty());

  window_->on_hide = [this] {
    journal_->add("window.hide");
    kb_->focus_ours(false);  // the window manager hands the focus back
  };
  EXPECT_EQ(api_->paste_last(), (Json{{"ok", true}}));
  EXPECT_LT(index_of("window.hide"), index_of("clip.write earlier text"));
  EXPECT_EQ(kb_->sent(), (std::vector<std::string>{"ctrl+v"}));

  journal_->clear();  // from another program's window (the tray): no hiding
  EXPECT_EQ(api_->paste_last(), (Json{{"ok", true}}));
  EXPECT_EQ(index_of("window.hide"), journal_->entries().size());
  EXPECT_EQ(window_->hides(), 2);
}

}  // namespace
}  // namespace tovalen
