#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "tests/support/read_text.h"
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
    // What the dictation leaves in the history: (state, text or error) of each record kept.
    std::vector<std::pair<std::string, std::string>> kept;
  } cases[] = {
      {"no block at all", 0, completed("never asked"), {}, {}, {}},
      {"one sample too short",
       4799,
       completed("never asked"),
       {{"appStatus", TOO_SHORT_STATUS}},
       {},
       {}},
      {"just long enough",
       4800,
       completed("hello"),
       {{"appStatus", UPLOAD_STATUS}, {"appLast", "hello"}, {"appStatus", TYPED_STATUS}},
       {"ctrl+v"},
       {{"landed", "hello"}}},
      {"text is cleaned before it is shown and typed",
       16000,
       completed("  \u05e9\u05dc\u05d5\u05ddworld \n x "),
       {{"appStatus", UPLOAD_STATUS},
        {"appLast", "\u05e9\u05dc\u05d5\u05dd x"},
        {"appStatus", TYPED_STATUS}},
       {"ctrl+v"},
       {{"landed", "\u05e9\u05dc\u05d5\u05dd x"}}},
      {"empty text",
       8000,
       completed(""),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", NO_SPEECH_STATUS}},
       {},
       {}},
      {"white space only",
       8000,
       completed(" \t\n "),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", NO_SPEECH_STATUS}},
       {},
       {}},
      {"transcription failed",
       8000,
       json_text(Json{{"status", "FAILED"}, {"error", "model overloaded"}}),
       {{"appStatus", UPLOAD_STATUS}, {"appStatus", WARN + "model overloaded"}},
       {},
       {{"failed", "model overloaded"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->clear();
    http_->answer_json(c.answer);
    const auto records_before = history_.records();
    const std::size_t before = pushes().size();
    dictation_->_start_rec("yi");
    EXPECT_TRUE(overlay_.wanted());
    mic_->deliver_samples(c.samples);
    const std::size_t requests = http_->requests().size();
    const std::size_t sent = kb_->sent().size();
    dictation_->_stop_and_type("yi");
    EXPECT_FALSE(overlay_.wanted()) << "bar still shown";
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
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [id, r] : history_.records())
      if (!records_before.count(id)) kept.emplace_back(r.state, r.text);
    EXPECT_EQ(kept, c.kept);
    wait_threads();
  }
}

TEST_F(DictationRunTest, PageHearsBeforeTheFirstKeystroke) {
  http_->answer_json(completed("abc"));
  std::vector<std::size_t> pushes_at_send;
  kb_->on_send = [&](const std::string&) { pushes_at_send.push_back(pushes().size()); };
  dictation_->_start_rec("en");
  mic_->deliver_samples(8000);
  dictation_->_stop_and_type("en");
  ASSERT_EQ(pushes_at_send.size(), 1u);
  EXPECT_EQ(pushes_at_send[0], 4u);  // recording, uploading, appLast, typed
  kb_->on_send = nullptr;
}

// Samples in the WAV of a transcription request.
std::size_t uploaded_samples(const HttpRequest& req) {
  const std::optional<std::string> wav =
      base64_decode(Json::parse(req.body)["audio"].get<std::string>());
  if (!wav || wav->size() < 44) return 0;
  return (wav->size() - 44) / 2;
}

// The messages of a log file, without their time stamps.
std::vector<std::string> log_messages(const std::filesystem::path& file) {
  std::istringstream in(test::read_text(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto gap = line.find("  ");
    out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
  }
  return out;
}

// The release comes while blocks are still on their way: the callbacks that run after `on` went
// false, up to the stream's stop, carry the last word.
TEST_F(DictationRunTest, BlocksUntilTheStreamStopsAreTranscribedAndTheNextStartBeginsEmpty) {
  http_->answer_json(completed("x"));
  dictation_->_start_rec("yi");
  mic_->deliver_samples(3000);
  rec().on = false;  // as the stop does before it stops the microphone
  mic_->deliver_samples(3000);
  mic_->while_stopping = [&] { mic_->deliver_samples(1600); };
  dictation_->_stop_and_type("yi");
  mic_->while_stopping = nullptr;
  const auto reqs = http_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(uploaded_samples(reqs[0]), 7600u);
  wait_threads();
  dictation_->_start_rec("yi");
  std::lock_guard<std::mutex> lock(rec().mu);
  EXPECT_TRUE(rec().frames.empty());
}

// A microphone that fails to stop or close at the release: the words captured so far are
// typed, the failure goes to the log, and what the stream still delivers afterwards is left out.
TEST_F(DictationRunTest, MicrophoneFailingToStopOrCloseStillTypesTheWords) {
  struct Case {
    const char* what;
    std::string stop_error, close_error;
    std::vector<std::string> log;
  } cases[] = {
      {"stop fails", "device vanished", "", {"microphone: stop failed: device vanished"}},
      {"close fails", "", "host error", {"microphone: close failed: host error"}},
      {"both fail",
       "device vanished",
       "host error",
       {"microphone: stop failed: device vanished", "microphone: close failed: host error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto log_file = dir_ / (std::string("log-") + std::to_string(&c - cases) + ".log");
    log_open_file(log_file.string());
    http_->answer_json(completed("words"));
    const std::size_t requests = http_->requests().size();
    const std::size_t before = pushes().size();
    mic_->stop_error = c.stop_error;
    mic_->close_error = c.close_error;
    dictation_->_start_rec("en");
    mic_->deliver_samples(8000);
    dictation_->_stop_and_type("en");
    // A stream that failed to stop may still deliver; that is no longer this dictation's audio.
    mic_->deliver_samples(1600);
    mic_->stop_error.clear();
    mic_->close_error.clear();
    log_open_file("");

    const Pushes got = pushes();
    EXPECT_EQ(Pushes(got.begin() + before, got.end()), (Pushes{{"appStatus", REC_STATUS},
                                                               {"appStatus", UPLOAD_STATUS},
                                                               {"appLast", "words"},
                                                               {"appStatus", TYPED_STATUS}}));
    const auto reqs = http_->requests();
    ASSERT_EQ(reqs.size(), requests + 1);
    EXPECT_EQ(uploaded_samples(reqs.back()), 8000u);
    EXPECT_FALSE(overlay_.wanted());
    std::vector<std::string> failures;
    for (const std::string& m : log_messages(log_file))
      if (m.rfind("microphone:", 0) == 0) failures.push_back(m);
    EXPECT_EQ(failures, c.log);
    {
      std::lock_guard<std::mutex> lock(rec().mu);
      std::size_t n = 0;
      for (const auto& b : rec().frames) n += b->size();
      EXPECT_EQ(n, 8000u) << "a block after the stop joined the recording";
    }
    wait_threads();
  }
}

TEST_F(DictationRunTest, FailedTypingHidesTheBarThenFails) {
  http_->answer_json(completed("abc"));
  clip_->set_text("user");
  kb_->fail_sends_after(0);
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  EXPECT_THROW(dictation_->_stop_and_type("yi"), KeyboardError);
  EXPECT_FALSE(overlay_.wanted());
  kb_->fail_sends_after(-1);
  // The clipboard was written for the paste that failed; the user's text comes back anyway.
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

TEST_F(DictationRunTest, RunningTextWithoutFinalTextStillRestoresTheClipboard) {
  clip_->set_text("user");
  http_->answer_json(completed(""));
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  dictation_->_type_incremental("running");  // as interim transcription would
  dictation_->_stop_and_type("yi");
  EXPECT_EQ(statuses().back(), NO_SPEECH_STATUS);
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

TEST_F(DictationRunTest, UploadCarriesTheNormalisedRecording) {
  http_->answer_json(completed("ok"));
  dictation_->_start_rec("he");
  mic_->deliver_samples(4800, 0.01f);
  dictation_->_stop_and_type("he");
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

// A dictation still recording when its owner ends: the end stops its pump and interim passes and
// waits for them, so nothing of it is left running or waiting.
TEST_F(DictationRunTest, EndingTheDictationWhileItRecordsEndsItsThreads) {
  http_->answer_json(completed("A B"));
  dictation_->_start_rec("yi");
  mic_->deliver_samples(8000);
  wait_until([&] { return http_->requests().size() >= 2; }, "interim passes did not run");
  dictation_.reset();
  EXPECT_FALSE(rec().on.load());
  EXPECT_FALSE(clock_->advance()) << "a thread of the dictation still waits";
}

}  // namespace
}  // namespace tovalen
