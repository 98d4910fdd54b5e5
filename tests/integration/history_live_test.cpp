// The dictation history on the live road: the realtime service, its worker and the transcription
// service on 127.0.0.1 over real WebSocket and HTTP; microphone, keyboard and clipboard faked.
// A streamed final lands in the history like an uploaded one; a dictation that neither road could
// transcribe stays, audio and all, for the retry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/backend_log.h"
#include "backend/http_server.h"
#include "backend/transcribe_service.h"
#include "base/base64.h"
#include "history/history_store.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "tests/fakes/fake_tray.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/live_backend.h"
#include "tests/support/read_text.h"
#include "tests/unit/api_dictation_fixture.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using backend::Behaviour;
using backend::WorkerScript;
using K = WorkerScript::Kind;
using test::eventually;

const std::string SERVER_ERROR = "HTTP Error 500: Internal Server Error";

WorkerScript script(K kind, std::string text = "") {
  WorkerScript s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

class HistoryLiveTest : public ApiDictationTest {
 protected:
  void SetUp() override {
    backend::backend_log_mute(true);
    ApiDictationTest::SetUp();
    api_->platform.websocket_client = [] { return make_websocket_client(); };
    api_->platform.http_client = [] { return make_http_client(); };
    api_->cfg.set("supabase_url", live_.base_url());
    api_->cfg.set("supabase_anon", test::LIVE_KEY);
    api_->tray = tray_;
    service_->record_bodies();
    backend::attach_transcribe(upload_server_, service_);
    api_->site = "http://127.0.0.1:" + std::to_string(upload_server_.start(0));
  }
  void TearDown() override {
    ApiDictationTest::TearDown();
    upload_server_.stop();
  }

  // A hold-to-talk dictation (one second by default); with `live`, the stop waits until the
  // stream is live.
  void dictate(bool live, bool type_text = true, std::size_t samples = 16000) {
    api_->_start_rec("en");
    if (live) {
      ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(api_->rec.mu);
        return api_->rec.stt != nullptr;
      })) << "the stream never went live";
    }
    mic_->deliver_samples(samples, 0.2f, 320);
    api_->_stop_and_type("en", type_text);
    wait_threads();
  }
  std::string wav_of(const std::string& body) {
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object() || !j["audio"].is_string()) return "";
    return base64_decode(j["audio"].get<std::string>()).value_or("");
  }

  test::LiveBackend live_;
  std::shared_ptr<backend::TranscribeService> service_ =
      std::make_shared<backend::TranscribeService>();
  backend::HttpServer upload_server_;
  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
};

TEST_F(HistoryLiveTest, AStreamedFinalLandsInTheHistoryAndLeavesNoAudio) {
  ASSERT_TRUE(live_.ready);
  const struct {
    const char* name;
    std::size_t samples;
    bool type_text;  // false: a recording that reached its limit while paused, for the page only
  } cases[] = {
      {"typed", 16000, true},
      {"page only", 16000, false},
      {"too short to upload, typed", 3200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_->history_clear();
    // The typed-text state outlives a dictation now (a later one may still be landing): start
    // each case from none, so that it shows this case's typing only.
    new_dictation_state();
    live_.worker->push(script(K::normal, "streamed final"));
    dictate(true, c.type_text, c.samples);

    EXPECT_EQ(typed(), c.type_text ? "streamed final" : "");
    EXPECT_TRUE(service_->bodies().empty()) << "the live road uploaded";
    const auto list = api_->history.store().list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, HistoryState::done);
    EXPECT_EQ(list[0].text, "streamed final");
    EXPECT_EQ(list[0].language, "en");
    EXPECT_DOUBLE_EQ(list[0].seconds, c.samples / 16000.0);
    EXPECT_FALSE(fs::exists(api_->history.store().wav_path(list[0].id)))
        << "the audio outlived its text";
    EXPECT_EQ(api_->history_list()["items"][0]["text"], "streamed final");
    EXPECT_EQ(api_->history.store().last_text(), "streamed final");
  }
}

struct BothRoadsCase {
  const char* name;
  WorkerScript script;
  bool service_up;  // the realtime service
};

TEST_F(HistoryLiveTest, WhenNeitherRoadTranscribesTheAudioStaysForTheRetry) {
  ASSERT_TRUE(live_.ready);
  const BothRoadsCase cases[] = {
      {"the worker sends no final", script(K::no_final), true},
      {"the worker never says ready", script(K::never_ready), true},
      {"the realtime service is unreachable", script(K::normal), false},
  };
  for (const BothRoadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    api_->history_clear();
    // Background retries keep meeting the same error until the service is back.
    api_->history.set_retry_policy(RetryPolicy{0.05, 0.05, 3600});
    service_->set_default(Behaviour::server_error());
    if (c.service_up)
      live_.worker->push(c.script);
    else
      api_->cfg.set("supabase_url", "http://127.0.0.1:" + std::to_string(test::free_port()));
    const std::size_t sent_before = service_->bodies().size();
    const std::size_t notes_before = tray_->notes().size();
    dictate(c.script.kind == K::no_final && c.service_up);

    EXPECT_EQ(typed(), "");
    EXPECT_EQ(statuses().back(), WARN + SERVER_ERROR);
    auto list = api_->history.store().list();
    ASSERT_EQ(list.size(), 1u);
    const std::string id = list[0].id;
    EXPECT_EQ(list[0].state, HistoryState::failed);
    EXPECT_EQ(list[0].error, SERVER_ERROR);
    const std::string kept = test::read_text(api_->history.store().wav_path(id));
    ASSERT_GT(service_->bodies().size(), sent_before);
    EXPECT_TRUE(wav_of(service_->bodies()[sent_before]) == kept)
        << "the kept WAV is not the uploaded one";
    EXPECT_EQ(kept.size(), 44u + 2 * 16000u);

    // The service answers again: the retry brings the text to the history, never to the field.
    service_->set_default(Behaviour::completed("uploaded later"));
    ASSERT_TRUE(eventually([&] {
      auto r = api_->history.store().get(id);
      return r && r->state == HistoryState::done;
    })) << "the retry did not transcribe it";
    EXPECT_EQ(api_->history.store().get(id)->text, "uploaded later");
    EXPECT_TRUE(wav_of(service_->bodies().back()) == kept) << "the retry sent other audio";
    EXPECT_FALSE(fs::exists(api_->history.store().wav_path(id)));
    EXPECT_TRUE(eventually([&] { return tray_->notes().size() == notes_before + 1; }));
    EXPECT_EQ(typed(), "") << "a retried text was typed";
    api_->cfg.set("supabase_url", live_.base_url());
  }
}

}  // namespace
}  // namespace tovalen
