#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

using Pushes = std::vector<std::pair<std::string, std::string>>;

class DictationRunTest : public DictationTest {};

TEST_F(DictationRunTest, StatusOutcomes) {
  struct Case {
    const char* what;
    std::size_t samples;
    std::string answer;  // the transcription service's JSON answer
    Pushes want;         // after the recording status
    std::vector<std::string> keys;
  } cases[] = {
      {"no block at all", 0, completed("never asked"), {}, {}},
      {"one sample too short",
       4799,
       completed("never asked"),
       {{"appStatus", TOO_SHORT_STATUS}},
       {}},
      {"just long enough",
       4800,
       completed("hello"),
       {{"appStatus", UPLOAD_STATUS}, {"appLast", "hello"}, {"appStatus", TYPED_STATUS}},
       {"ctrl+v"}},
      {"text is cleaned before it is shown and typed",
       16000,
       completed("  \u05e9\u05dc\u05d5\u05ddworld \n x "),
       {{"appStatus", UPLOAD_STATUS},
        {"appLast", "\u05e9\u05dc\u05d5\u05dd x"},
        {"appStatus", TYPED_STATUS}},
       {"ctrl+v"}},
      {"empty text",
       8000,
       completed(""),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", NO_SPEECH_STATUS}},
       {}},
      {"white space only",
       8000,
       completed(" \t\n "),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", NO_SPEECH_STATUS}},
       {}},
      {"transcription failed",
       8000,
       json_text(Json{{"status", "FAILED"}, {"error", "model overloaded"}}),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", WARN + "model overloaded"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->clear();
    http_->answer_json(c.answer);
    const std::size_t before = pushes().size();
    api_->_start_rec("yi");
    EXPECT_TRUE(api_->overlay.wanted());
    mic_->deliver_samples(c.samples);
    const std::size_t requests = http_->requests().size();
    const std::size_t sent = kb_->sent().size();
    api_->_stop_and_type("yi");
    EXPECT_FALSE(api_->overlay.wanted()) << "bar still shown";
    EXPECT_FALSE(mic_->running());

    Pushes got = pushes();
    ASSERT_GE(got.size(), before + 1);
    EXPECT_EQ(got[before], (std::pair<std::string, std::string>{"appStatus", REC_STATUS}));
    EXPECT_EQ(Pushes(got.begin() + before + 1, got.end()), c.want);
    const auto keys = kb_->sent();
    EXPECT_EQ(std::vector<std::string>(keys.begin() + sent, keys.end()), c.keys);
    if (c.want.empty() || c.want[0].second == TOO_SHORT_STATUS) {
      EXPECT_EQ(http_->requests().size(), requests) << "transcribed a recording it should not";
    }
    wait_threads();
  }
}

TEST_F(DictationRunTest, PageHearsBeforeTheFirstKeystroke) {
  http_->answer_json(completed("abc"));
  std::vector<std::size_t> pushes_at_send;
  kb_->on_send = [&](const std::string&) { pushes_at_send.push_back(pushes().size()); };
  api_->_start_rec("en");
  mic_->deliver_samples(8000);
  api_->_stop_and_type("en");
  ASSERT_EQ(pushes_at_send.size(), 1u);
  EXPECT_EQ(pushes_at_send[0], 4u);  // recording, uploading, appLast, typed
  kb_->on_send = nullptr;
}

TEST_F(DictationRunTest, BlocksAfterTheStopAreDroppedAndTheNextStartBeginsEmpty) {
  http_->answer_json(completed("x"));
  api_->_start_rec("yi");
  mic_->deliver_samples(3000);
  api_->rec.on = false;  // as the stop does before it stops the microphone
  mic_->deliver_samples(3000);
  {
    std::lock_guard<std::mutex> lock(api_->rec.mu);
    std::size_t n = 0;
    for (const auto& b : api_->rec.frames) n += b->size();
    EXPECT_EQ(n, 3000u);
  }
  api_->_stop_and_type("yi");
  wait_threads();
  api_->_start_rec("yi");
  std::lock_guard<std::mutex> lock(api_->rec.mu);
  EXPECT_TRUE(api_->rec.frames.empty());
}

TEST_F(DictationRunTest, FailedTypingHidesTheBarThenFails) {
  http_->answer_json(completed("abc"));
  clip_->set_text("user");
  kb_->fail_sends_after(0);
  api_->_start_rec("yi");
  mic_->deliver_samples(8000);
  EXPECT_THROW(api_->_stop_and_type("yi"), KeyboardError);
  EXPECT_FALSE(api_->overlay.wanted());
  kb_->fail_sends_after(-1);
  // The clipboard was written for the paste that failed; the user's text comes back anyway.
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

TEST_F(DictationRunTest, RunningTextWithoutFinalTextStillRestoresTheClipboard) {
  clip_->set_text("user");
  http_->answer_json(completed(""));
  api_->_start_rec("yi");
  mic_->deliver_samples(8000);
  api_->_type_incremental("running");  // as interim transcription would
  api_->_stop_and_type("yi");
  EXPECT_EQ(statuses().back(), NO_SPEECH_STATUS);
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

TEST_F(DictationRunTest, UploadCarriesTheNormalisedRecording) {
  http_->answer_json(completed("ok"));
  api_->_start_rec("he");
  mic_->deliver_samples(4800, 0.01f);
  api_->_stop_and_type("he");
  const auto reqs = http_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Json body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["language"], "he");
  EXPECT_EQ(body["model"], "hebrew");
  // 4,800 samples of 0.01 raised to 0.15: 0.15 × 32767 = 4915 in every sample of the WAV.
  const std::string wav = [&] {
    std::string b64 = body["audio"].get<std::string>();
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char ch : b64) {
      const auto pos = abc.find(ch);
      if (pos == std::string::npos) break;
      val = (val << 6) + static_cast<int>(pos);
      bits += 6;
      if (bits >= 0) {
        out += static_cast<char>((val >> bits) & 0xFF);
        bits -= 8;
      }
    }
    return out;
  }();
  ASSERT_EQ(wav.size(), 44u + 9600u);
  for (std::size_t i = 44; i < wav.size(); i += 2) {
    const int v =
        static_cast<unsigned char>(wav[i]) | (static_cast<unsigned char>(wav[i + 1]) << 8);
    ASSERT_NEAR(v, 4915, 1) << i;
  }
}

}  // namespace
}  // namespace tovalen
