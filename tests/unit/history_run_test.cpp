// The dictation run and the page's history operations over fakes: what is kept on disk, what a
// retry does, and that a retried text is never typed.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "history/history_store.h"
#include "speech/audio.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/support/history_note.h"
#include "tests/support/read_text.h"
#include "tests/unit/api_dictation_fixture.h"
#include "tests/unit/child_process.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

using test::HISTORY_READY_NOTE;

// A dictation whose program is killed once its audio is on its way to the service (the page
// hears of the upload), before any answer. Runs before main: nothing here may need another
// file's statics, so the kill comes at the upload status, ahead of the request itself.
class KillAtUpload : public FakeWebView {
 public:
  void eval(const std::string& script) override {
    if (script == "window.appStatus(" + json_string_literal(UPLOAD_STATUS) + ")") ::raise(SIGKILL);
    FakeWebView::eval(script);
  }
};
const test::ChildRole killed_role("killed-while-transcribing", [](const fs::path& dir) {
  Platform p;
  auto mic = std::make_shared<FakeAudioInput>();
  p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
  p.keyboard = [] { return std::make_shared<FakeKeyboard>(); };
  p.clipboard = [] { return std::make_shared<FakeClipboard>(); };
  p.audio_input = [mic] { return mic; };
  p.http_client = [] { return std::make_shared<FakeHttp>(); };
  Api api(std::move(p), AppPaths{dir, dir});
  api.window = std::make_shared<KillAtUpload>();
  api._start_rec("he");
  mic->deliver_samples(16000);
  api._stop_and_type("he");
});

class HistoryRunTest : public ApiDictationTest {
 protected:
  void SetUp() override {
    ApiDictationTest::SetUp();
    api_->tray = tray_;
    // Fast retries: the back-off is a parameter of the program object.
    api_->history.set_retry_policy(RetryPolicy{0.02, 0.05, 3600});
  }

  // One hold-to-talk dictation of `samples` samples.
  void dictate(std::size_t samples = 16000, const std::string& lang = "yi") {
    api_->_start_rec(lang);
    mic_->deliver_samples(samples);
    api_->_stop_and_type(lang);
  }
  fs::path history_dir() const { return dir_ / "history"; }
  std::vector<HistoryRecord> records() { return api_->history.store().list(); }
  std::size_t wav_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(history_dir(), ec), end; !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".wav";
    return n;
  }
  // The WAV bytes of the first request's `audio`.
  std::string sent_wav(std::size_t request = 0) {
    auto reqs = http_->requests();
    EXPECT_GT(reqs.size(), request);
    if (reqs.size() <= request) return "";
    auto audio = base64_decode(Json::parse(reqs[request].body)["audio"].get<std::string>());
    return audio ? *audio : "";
  }
  std::size_t history_pushes() {
    std::size_t n = 0;
    for (const auto& s : window_->scripts()) n += s == "window.appHistory && window.appHistory()";
    return n;
  }

  // The program started again on `dir`, with this test's service, keyboard and back-off.
  std::unique_ptr<Api> next_start(const fs::path& dir) {
    Platform p;
    p.secret_box = [box = box_] { return box; };
    p.http_client = [http = http_] { return http; };
    p.keyboard = [kb = kb_] { return kb; };
    auto next = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
    next->history.set_retry_policy(api_->history.retry_policy());
    return next;
  }

  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
};

TEST_F(HistoryRunTest, TypedTextDropsTheAudioAndKeepsTheText) {
  http_->answer_json(completed("hello world"));
  dictate();
  ASSERT_EQ(records().size(), 1u);
  const HistoryRecord r = records()[0];
  EXPECT_EQ(r.state, HistoryState::done);
  EXPECT_EQ(r.text, "hello world");
  EXPECT_EQ(r.language, "yi");
  EXPECT_DOUBLE_EQ(r.seconds, 1.0);
  EXPECT_EQ(wav_files(), 0u);
  EXPECT_EQ(Json::parse(test::read_text(api_->history.store().record_path(r.id)))["text"],
            "hello world");
  EXPECT_EQ(statuses().back(), TYPED_STATUS);
  EXPECT_GE(history_pushes(), 2u) << "the page hears of the new record and of its text";
}

TEST_F(HistoryRunTest, NoSpeechOrTooShortKeepsNothing) {
  http_->answer_json(completed("  "));
  dictate();
  dictate(4799);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(wav_files(), 0u);
}

TEST_F(HistoryRunTest, FailedTranscriptionKeepsTheSentWavThenARetryFindsTheText) {
  struct Outage {
    const char* what;
    std::function<void()> set;
    std::string error;   // in the record, for the retry rule and the log
    std::string status;  // what the user reads
  } outages[] = {
      // "⚠️ קיין פֿאַרבינדונג מיטן סערווער"
      {"connection refused", [&] { http_->fail_with("Failed to connect: Connection refused"); },
       "Failed to connect: Connection refused",
       "\u26a0\ufe0f \u05e7\u05d9\u05d9\u05df "
       "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
       "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8"},
      {"server error",
       [&] {
         http_->set_handler([](const HttpRequest&) {
           return HttpResponse{500, "Internal Server Error", ""};
         });
       },
       "HTTP Error 500: Internal Server Error",
       "\u26a0\ufe0f HTTP Error 500: Internal Server Error"},
  };
  for (const Outage& o : outages) {
    SCOPED_TRACE(o.what);
    api_->history_clear();
    const std::size_t first_request = http_->requests().size();
    const std::size_t notes = tray_->notes().size();
    // Down for the dictation and for the first background tries.
    api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
    o.set();
    dictate();
    EXPECT_EQ(statuses().back(), o.status);
    ASSERT_EQ(records().size(), 1u);
    const std::string id = records()[0].id;
    EXPECT_EQ(records()[0].state, HistoryState::failed);
    EXPECT_EQ(records()[0].error, o.error);
    const std::string kept = test::read_text(api_->history.store().wav_path(id));
    EXPECT_EQ(kept, sent_wav(first_request)) << "the kept audio is what was sent";
    EXPECT_EQ(kept.size(), 44u + 32000u);

    // The service answers again; a retry now transcribes it without typing.
    const auto keys = kb_->sent();
    http_->answer_json(completed("back again"));
    api_->history.set_retry_policy(RetryPolicy{0.02, 0.05, 3600});
    api_->history.store().failed(id, o.error, api_->history.wall_ms() - 1000,
                                 api_->history.retry_policy());  // due now
    api_->history.wake_retry();
    wait_until([&] { return api_->history.store().get(id)->state == HistoryState::done; },
               "the background retry did not transcribe it");
    EXPECT_EQ(api_->history.store().get(id)->text, "back again");
    EXPECT_EQ(kb_->sent(), keys) << "a retried text is never typed";
    EXPECT_FALSE(fs::exists(api_->history.store().wav_path(id)));
    EXPECT_EQ(sent_wav(http_->requests().size() - 1), kept);
    wait_until([&] { return tray_->notes().size() == notes + 1; }, "no notification");
    EXPECT_EQ(tray_->notes().back(),
              (std::pair<std::string, std::string>{HISTORY_READY_NOTE, "Tovalen"}));
    // A click on the notification copies the text.
    const auto click = tray_->click_of(notes);
    ASSERT_TRUE(click) << "the notification cannot be clicked";
    clip_->set_text("something else");
    click();
    EXPECT_EQ(clip_->read_text(), "back again");
  }
}

TEST_F(HistoryRunTest, BackgroundRetriesBackOffUntilTheServiceAnswers) {
  http_->fail_with("Operation timed out after 60000 milliseconds");
  dictate();
  const std::string id = records()[0].id;
  // Every try fails until the service is back; each failure counts.
  wait_until([&] { return api_->history.store().get(id)->attempts >= 3; }, "no background tries");
  EXPECT_EQ(api_->history.store().get(id)->state, HistoryState::failed);
  http_->answer_json(completed("at last"));
  wait_until([&] { return api_->history.store().get(id)->state == HistoryState::done; },
             "the retry stopped before the service came back");
  EXPECT_EQ(api_->history.store().get(id)->text, "at last");
}

TEST_F(HistoryRunTest, RetriesGiveUpAfterTheirTime) {
  http_->fail_with("Connection refused");
  api_->history.set_retry_policy(RetryPolicy{0.01, 0.01, 0.001, 1});
  dictate();
  const std::string id = records()[0].id;
  // Past its give-up time no thread tries it again; the page still can.
  wait_until([&] { return !api_->history.retrying(); },
             "the retry thread went on past the give-up time");
  const std::size_t requests = http_->requests().size();
  http_->answer_json(completed("by hand"));
  EXPECT_EQ(api_->history.store().get(id)->state, HistoryState::failed);
  const Json answer = api_->_dispatch("history_retry", Json::array({id}));
  EXPECT_EQ(answer, (Json{{"ok", true}, {"text", "by hand"}}));
  EXPECT_EQ(http_->requests().size(), requests + 1);
}

TEST_F(HistoryRunTest, ACrashedDictationIsRetriedAtTheNextStart) {
  // What a program killed while transcribing leaves behind.
  std::string id;
  {
    HistoryStore dead(history_dir());
    id = dead.begin("he", api_->history.wall_ms() - 5000, 1,
                    _wav_bytes(std::vector<float>(16000, 0.1f)), api_->history.wall_ms());
  }
  http_->answer_json(completed("\u05e9\u05dc\u05d5\u05dd"));
  auto started = next_start(dir_);
  Api& next = *started;
  next.cfg.set("account", Json{{"email", "a@b.c"}, {"token", "tok"}});
  ASSERT_TRUE(next.history.store().get(id));
  EXPECT_EQ(next.history.store().get(id)->state, HistoryState::transcribing);
  next.history.recover();
  wait_until([&] { return next.history.store().get(id)->state == HistoryState::done; },
             "the crashed dictation was not retried");
  EXPECT_EQ(next.history.store().get(id)->text, "\u05e9\u05dc\u05d5\u05dd");
  const Json req = Json::parse(http_->requests().back().body);
  EXPECT_EQ(req["language"], "he");
  EXPECT_TRUE(kb_->sent().empty());
}

TEST_F(HistoryRunTest, AProgramKilledBeforeTheAnswerLeavesTheAudioForTheNextStart) {
  const fs::path dir = dir_ / "killed";
  fs::create_directories(dir);
  const test::ChildResult child = test::run_child("killed-while-transcribing", dir);
  ASSERT_TRUE(child.killed_by(SIGKILL)) << child.err;

  http_->answer_json(completed("נאָך דעם"));
  auto started = next_start(dir);
  Api& next = *started;
  const auto left = next.history.store().list();
  ASSERT_EQ(left.size(), 1u);
  const std::string id = left[0].id;
  EXPECT_EQ(left[0].state, HistoryState::transcribing);
  EXPECT_EQ(left[0].language, "he");
  EXPECT_EQ(test::read_text(next.history.store().wav_path(id)).size(), 44u + 32000u);
  next.history.recover();
  wait_until([&] { return next.history.store().get(id)->state == HistoryState::done; },
             "the killed dictation was not retried");
  EXPECT_EQ(next.history.store().get(id)->text, "נאָך דעם");
  EXPECT_FALSE(fs::exists(next.history.store().wav_path(id)));
  EXPECT_TRUE(kb_->sent().empty()) << "a retried text is never typed";
}

TEST_F(HistoryRunTest, BridgeOperationsCheckTheirArguments) {
  http_->answer_json(completed("first"));
  dictate();
  http_->fail_with("Connection refused");
  api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  dictate();
  const auto list = records();
  const std::string failed_id = list[0].id, done_id = list[1].id;
  struct Case {
    const char* op;
    Json args;
    Json want;
  } cases[] = {
      {"history_retry", Json::array({5}), {{"ok", false}, {"error", "bad dictation id"}}},
      {"history_retry",
       Json::array({"../../settings-1"}),
       {{"ok", false}, {"error", "bad dictation id"}}},
      {"history_retry", Json::array(), {{"ok", false}, {"error", "bad dictation id"}}},
      {"history_retry", Json::array({"0-0"}), {{"ok", false}, {"error", "no such dictation"}}},
      {"history_retry",
       Json::array({done_id}),
       {{"ok", false}, {"error", "dictation is not a failed one"}}},
      // "קיין פֿאַרבינדונג מיטן סערווער": the user's words for the transport failure.
      {"history_retry",
       Json::array({failed_id}),
       {{"ok", false},
        {"error",
         "\u05e7\u05d9\u05d9\u05df "
         "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
         "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8"}}},
      {"history_copy",
       Json::array({failed_id}),
       {{"ok", false}, {"error", "the dictation has no text"}}},
      {"history_copy", Json::array({nullptr}), {{"ok", false}, {"error", "bad dictation id"}}},
      {"history_delete", Json::array({"0-0"}), {{"ok", false}, {"error", "no such dictation"}}},
      {"history_set",
       Json::array({"no"}),
       {{"ok", false}, {"error", "history_set takes true or false"}}},
      {"history_copy", Json::array({done_id}), {{"ok", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_EQ(api_->_dispatch(c.op, c.args), c.want);
  }
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "first"}}}));
  EXPECT_THROW(api_->_dispatch("history_delete", Json::array({"a", "b"})), std::exception);

  const Json listed = api_->_dispatch("history_list", Json::array());
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["enabled"], true);
  ASSERT_EQ(listed["items"].size(), 2u);
  EXPECT_EQ(listed["items"][0]["id"], failed_id);
  EXPECT_EQ(listed["items"][0]["state"], "failed");
  EXPECT_EQ(listed["items"][1]["text"], "first");

  EXPECT_EQ(api_->_dispatch("history_delete", Json::array({done_id})), (Json{{"ok", true}}));
  EXPECT_EQ(api_->history.store().list().size(), 1u);
  EXPECT_EQ(api_->_dispatch("history_clear", Json::array()), (Json{{"ok", true}}));
  EXPECT_TRUE(api_->history.store().list().empty());
  EXPECT_EQ(wav_files(), 0u);
}

TEST_F(HistoryRunTest, HistoryOffKeepsNoTextOnDisk) {
  http_->answer_json(completed("first words"));
  dictate();
  EXPECT_EQ(api_->_dispatch("history_set", Json::array({false})),
            (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(api_->cfg.get("history"), false);
  EXPECT_EQ(records().size(), 1u) << "the switch alone deletes no text kept so far";
  EXPECT_EQ(api_->_dispatch("history_set", Json::array({false, Json{{"delete_texts", true}}})),
            (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_TRUE(records().empty()) << "switching off with the user's yes drops the texts kept so far";
  http_->answer_json(completed("private words"));
  dictate();
  EXPECT_EQ(statuses().back(), TYPED_STATUS);
  http_->fail_with("Connection refused");
  api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  dictate();
  // On disk only the failed one's audio and record remain, and neither holds a text; the
  // typed one lives in memory for this run's page only.
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].state, HistoryState::failed);
  EXPECT_FALSE(fs::exists(api_->history.store().record_path(records()[1].id)));
  EXPECT_EQ(wav_files(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(history_dir()), fs::directory_iterator()), 2);
  for (const auto& e : fs::directory_iterator(history_dir())) {
    const std::string bytes = test::read_text(e.path());
    EXPECT_EQ(bytes.find("words"), std::string::npos) << e.path();
  }
  EXPECT_EQ(api_->_dispatch("history_list", Json::array())["enabled"], false);
}

TEST_F(HistoryRunTest, TheHistoryIsTheAccountsAcrossSignOutsAndItsRetriesResume) {
  api_->platform.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
  api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  http_->answer_json(completed("mine"));
  dictate();
  // From here the service answers logins, and transcriptions fail until `up`.
  std::atomic<bool> up{false};
  http_->set_handler([&](const HttpRequest& req) -> HttpResponse {
    if (req.body.find("\"pin\"") != std::string::npos)
      return HttpResponse{200, "OK", R"({"ok":true,"token":"t2","name":"N"})"};
    if (!up) throw HttpError("Failed to connect: Connection refused");
    return HttpResponse{200, "OK", completed("waited for")};
  });
  up = false;
  dictate();
  ASSERT_EQ(records().size(), 2u);
  const std::string waiting = records()[0].id;
  ASSERT_EQ(records()[0].state, HistoryState::failed);
  EXPECT_EQ(api_->_dispatch("history_pending", Json::array()), (Json{{"ok", true}, {"count", 1}}));

  // Signing out hides them and deletes nothing.
  EXPECT_EQ(api_->_dispatch("logout", Json::array())["ok"], true);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(api_->_dispatch("history_list", Json::array())["items"], Json::array());
  EXPECT_EQ(api_->history_pending()["count"], 0);
  EXPECT_EQ(wav_files(), 1u);
  EXPECT_TRUE(fs::exists(api_->history.store().record_path(waiting)));

  // Another account sees none of them, and its own stay its own.
  api_->_dispatch("account_login", Json::array({"other@b.c", "1234"}));
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(api_->history.store().get(waiting));
  EXPECT_EQ(api_->_dispatch("history_retry", Json::array({waiting}))["ok"], false);
  http_->answer_json(completed("theirs"));
  dictate();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(api_->history.store().last_text(), "theirs");
  api_->logout();

  // The same account again (its address in another case): its records are back, and the waiting
  // one is retried without anyone asking.
  http_->set_handler([&](const HttpRequest& req) -> HttpResponse {
    if (req.body.find("\"pin\"") != std::string::npos)
      return HttpResponse{200, "OK", R"({"ok":true,"token":"t3","name":"A"})"};
    return HttpResponse{200, "OK", completed("waited for")};
  });
  api_->history.set_retry_policy(RetryPolicy{0.02, 0.05, 3600});
  api_->_dispatch("account_login", Json::array({"A@B.C", "0042"}));
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(api_->history.store().last_text(), "mine");
  wait_until([&] { return api_->history.store().get(waiting)->state == HistoryState::done; },
             "the account's waiting dictation was not retried after signing in again");
  EXPECT_EQ(api_->history.store().get(waiting)->text, "waited for");

  // Deleting is an explicit choice, and takes only this account's records.
  EXPECT_EQ(api_->_dispatch("logout", Json::array({Json{{"delete_history", "yes"}}}))["ok"], false);
  EXPECT_EQ(records().size(), 2u) << "a malformed choice deletes nothing";
  EXPECT_EQ(api_->_dispatch("logout", Json::array({Json{{"delete_history", true}}}))["ok"], true);
  api_->_dispatch("account_login", Json::array({"a@b.c", "0042"}));
  EXPECT_TRUE(records().empty());
  api_->_dispatch("account_login", Json::array({"other@b.c", "1234"}));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].text, "theirs");
}

TEST_F(HistoryRunTest, AHistoryFolderThatCannotBeWrittenLosesNoDictationAndSaysSoOnce) {
  // A file where the folder should be: every write in it fails, for root too.
  std::error_code ec;
  fs::remove_all(history_dir(), ec);
  { std::ofstream(history_dir()) << "in the way"; }
  api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  http_->fail_with("Failed to connect: Connection refused");
  dictate();
  dictate();
  ASSERT_EQ(records().size(), 2u);
  const std::string id = records()[1].id;
  EXPECT_EQ(records()[1].state, HistoryState::failed);
  EXPECT_EQ(api_->history.store().audio(id), sent_wav(0)) << "the audio is kept in memory";
  // Told once, in the user's language, with the reason.
  const auto notes = tray_->notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first.rfind("\u05d3\u05d9 \u05d4\u05d9\u05e1\u05d8", 0), 0u) << notes[0].first;
  EXPECT_NE(notes[0].first.find("Not a directory"), std::string::npos) << notes[0].first;
  EXPECT_TRUE(fs::is_regular_file(history_dir()));

  // The service is back: the retry transcribes it from memory.
  http_->answer_json(completed("from memory"));
  api_->history.set_retry_policy(RetryPolicy{0.02, 0.05, 3600});
  api_->history.store().failed(id, "down", api_->history.wall_ms(), api_->history.retry_policy());
  api_->history.wake_retry();
  wait_until([&] { return api_->history.store().get(id)->state == HistoryState::done; },
             "the dictation kept in memory was not retried");
  EXPECT_EQ(api_->history.store().get(id)->text, "from memory");
}

TEST_F(HistoryRunTest, AMalformedSuccessIsAFailureThatKeepsTheAudio) {
  api_->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  const char* answers[] = {
      R"({"status":"COMPLETED"})",
      R"({"status":"COMPLETED","text":null})",
      R"({"status":"COMPLETED","text":["hello"]})",
      R"({"status":"COMPLETED","text":5})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    api_->history_clear();
    http_->answer_json(answer);
    dictate();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].state, HistoryState::failed);
    EXPECT_EQ(wav_files(), 1u);
    EXPECT_NE(statuses().back(), NO_SPEECH_STATUS);
  }
  // A well-formed empty text is no speech: nothing kept.
  api_->history_clear();
  http_->answer_json(completed(""));
  dictate();
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(wav_files(), 0u);
  EXPECT_EQ(statuses().back(), NO_SPEECH_STATUS);
}

TEST_F(HistoryRunTest, PasteLastTypesTheLastTextAndRestoresTheClipboard) {
  EXPECT_EQ(api_->paste_last(), (Json{{"ok", false}, {"error", "no dictation to paste"}}));
  http_->answer_json(completed("again please"));
  dictate();
  wait_threads();
  clip_->set_text("user text");
  journal_->clear();
  set_typed("something else");  // what the last dictation left must not matter
  EXPECT_EQ(api_->_dispatch("paste_last", Json::array()), (Json{{"ok", true}}));
  EXPECT_EQ(journal_->entries(),
            (std::vector<std::string>{"clip.save", "clip.write again please", "key ctrl+v"}));
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user text"}}}));

  api_->rec.on = true;  // a dictation records: its typing must not be disturbed
  EXPECT_EQ(api_->paste_last(), (Json{{"ok", false}, {"error", "a dictation is under way"}}));
  api_->rec.on = false;
}

}  // namespace
}  // namespace tovalen
