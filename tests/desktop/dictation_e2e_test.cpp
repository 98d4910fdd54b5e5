// Whole dictations on a real desktop: the listener sees the shortcut that xdotool presses, the
// virtual microphone hears espeak-ng speech, the local service recognises it with a phrase
// grammar, and the text lands in a real GTK field of another program while the user's own
// clipboard comes back afterwards. One Api serves the whole suite.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "base/base64.h"
#include "overlay/rec_overlay.h"
#include "platform/linux/x11_keymap.h"
#include "speech/audio.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/field_history.h"
#include "tests/desktop/support/text_field.h"
#include "tests/fakes/fake_audio.h"
#include "tests/support/read_text.h"

namespace tovalen {
namespace {

using backend::Behaviour;
using namespace std::chrono_literals;
using testing::bar_visible;
using testing::clipboard_out;
using testing::DictationRig;
using testing::eventually;
using testing::FieldHistory;
using testing::play_into_microphone;
using testing::read_file;
using testing::REC_STATUS;
using testing::release_keys;
using testing::run_bounded;
using testing::TempDir;
using testing::TextField;
using testing::TYPED_STATUS;
using testing::UserClipboard;
using testing::xdo;

// Status lines as the page must show them.
const std::string LOCKED_STATUS =
    "\u25cf \u05d4\u05e2\u05e0\u05d8-\u05e4\u05bf\u05e8\u05f2\u05b7 \u2014 "
    "\u05d8\u05d0\u05b7\u05e4\u05bc \u05e6\u05d5 \u05e2\u05e0\u05d3\u05d9\u05e7\u05df";
const std::string UPLOAD_STATUS =
    "\u2601\ufe0f \u05d8\u05e8\u05d0\u05b7\u05e0\u05e1\u05e7\u05e8\u05d9\u05d1\u05d9\u05e8\u05d8 "
    "\u05d0\u05d5\u05d9\u05e4\u05bf\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8\u2026";
const std::string TOO_SHORT_STATUS = "(\u05e6\u05d5 \u05e7\u05d5\u05e8\u05e5)";
const std::string NO_SPEECH_STATUS = "(\u05e7\u05d9\u05d9\u05df \u05e8\u05e2\u05d3\u05e2)";
const std::string WARN = "\u26a0\ufe0f ";
// The capture has the whole phrase once it ends in this much silence (the speech's own pauses
// between words are shorter); a sample under this level is silence.
constexpr std::size_t QUIET_TAIL_SAMPLES = SAMPLE_RATE * 4 / 10;
constexpr float QUIET_LEVEL = 0.02f;
// The capture holds the phrase once it has this share of the phrase's own loud samples (the
// sound server's resampling may move a few across the level).
constexpr std::size_t WHOLE_PHRASE_PERCENT = 95;
const std::string REC_TITLE = "\U0001F534 " + rec_label("en");
const std::string WORK_TITLE = "\u23F3 " + work_label("en");

const std::string HOLD_PHRASE = "please type this sentence";
const std::string HEBREW_LAYOUT_PHRASE = "good morning everyone";
const std::string IMAGE_PHRASE = "hello world this is a test";
// Several seconds of speech, so that interim passes run while it plays. Its every word is one
// the recogniser hears from the phrase's own recording at the program's level, whatever it
// decoded before: the test's verdict is the program's, not the recogniser's luck.
const std::string LONG_PHRASE =
    "we walked along the river in the morning and watched the boats go by";

const std::string USER_TEXT = "the user's own words \u05e9\u05dc\u05d5\u05dd";

// The grammar: every phrase, and every beginning of the long one, which is what an interim pass
// over part of its audio hears.
std::vector<std::string> grammar() {
  std::vector<std::string> g = {HOLD_PHRASE, HEBREW_LAYOUT_PHRASE, IMAGE_PHRASE};
  std::string prefix;
  std::size_t at = 0;
  while (at != std::string::npos) {
    const std::size_t space = LONG_PHRASE.find(' ', at);
    prefix = LONG_PHRASE.substr(0, space);
    g.push_back(prefix);
    at = space == std::string::npos ? space : space + 1;
  }
  return g;
}

// Samples of 16-bit WAV bytes louder than the quiet level.
std::size_t loud_samples_in(const std::string& bytes) {
  const auto data = bytes.find("data");
  if (data == std::string::npos || data + 8 > bytes.size()) return 0;
  std::size_t n = 0;
  for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    n += std::fabs(v / 32768.0f) > QUIET_LEVEL;
  }
  return n;
}

std::size_t loud_samples_of(const std::string& wav_file) {
  return loud_samples_in(test::read_text(wav_file));
}

// The WAV inside a transcription request body.
std::string wav_of(const std::string& body) {
  const Json j = Json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("audio") || !j["audio"].is_string()) return "";
  return base64_decode(j["audio"].get<std::string>()).value_or("");
}

std::string wait_field(const TextField& field, const std::string& want,
                       std::chrono::milliseconds limit = 30s) {
  eventually([&] { return field.text() == want; }, limit);
  return field.text();
}

// The keysym name that the loaded layout puts on the key at an XKB position (first level).
std::string keysym_at(const std::string& position) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "";
  std::string name;
  {
    XkbKeymap map(d);
    auto syms = map.keysyms_of(map.keycode_at(position));
    if (!syms.empty() && XKeysymToString(syms.front())) name = XKeysymToString(syms.front());
  }
  XCloseDisplay(d);
  return name;
}

class DictationE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend::backend_log_mute(true);
    live = new testing::LiveMicrophone;
    speech_dir = new TempDir;
    for (const std::string& p : {HOLD_PHRASE, HEBREW_LAYOUT_PHRASE, IMAGE_PHRASE, LONG_PHRASE})
      wavs.emplace_back(p, testing::speech_wav(*speech_dir, "s" + std::to_string(wavs.size()), p));
    service = std::make_shared<backend::TranscribeService>(
        std::make_shared<backend::Recognizer>(grammar()));
    service->record_bodies();
    rig = new DictationRig(service);
    rig->api->_ensure_listening();
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
    service.reset();
    delete speech_dir;
    speech_dir = nullptr;
    delete live;
    live = nullptr;
    wavs.clear();
  }

  void SetUp() override {
    ASSERT_TRUE(live->ready()) << "the virtual microphone is not playing";
    ASSERT_TRUE(rig->api->_listening.load());
    ASSERT_EQ(rig->api->cfg.text("hotkey_en"), "ctrl+alt+e");
    ASSERT_TRUE(rig->api->account._account_active());
    ASSERT_TRUE(rig->wait_quiet());
  }

  void TearDown() override {
    release_keys(extra_keys_);
    run_bounded({"setxkbmap", "us"});
    release_keys();
    // A hands-free dictation that a failed test left running ends with one more tap.
    for (int i = 0; i < 3 && rig->api->rec.on.load(); ++i) {
      tap();
      eventually([] { return !rig->api->rec.on.load(); }, 3s);
    }
    EXPECT_TRUE(rig->wait_quiet());
    rig->audio->use_real();
  }

  static std::string wav(const std::string& phrase) {
    for (auto& [p, file] : wavs)
      if (p == phrase) return file;
    throw std::runtime_error("no speech for " + phrase);
  }

  // A short press of the shortcut, long enough for the 20 ms poll to see it.
  static void tap(const std::string& e = "e") {
    xdo({"keydown", "ctrl", "alt", e, "sleep", "0.1", "keyup", e, "alt", "ctrl"});
  }
  // Presses the shortcut and waits until the recording runs.
  void press(std::size_t mark, const std::string& e = "e") {
    ASSERT_EQ(xdo({"keydown", "ctrl", "alt", e}), 0);
    ASSERT_TRUE(rig->wait_status(mark, REC_STATUS)) << "no recording after the press";
  }
  // Lets go as a person does: the letter first, then alt, then ctrl. The combo is down only
  // while all its keys are, so the letter's release is the release.
  void let_go(const std::string& e = "e") { ASSERT_EQ(xdo({"keyup", e, "alt", "ctrl"}), 0); }

  // A hold-to-talk dictation of `phrase` through the real microphone; checks the bar while
  // recording and answers the marks of pushes and titles taken before the press.
  std::pair<std::size_t, std::size_t> hold_and_speak(const std::string& phrase,
                                                     const std::string& e = "e") {
    const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
    press(pmark, e);
    if (HasFatalFailure()) return {pmark, tmark};
    EXPECT_TRUE(rig->api->overlay.wanted());
    EXPECT_TRUE(eventually(bar_visible)) << "the bar is not on the screen while recording";
    EXPECT_TRUE(play_into_microphone(wav(phrase)));
    requests_while_held_ = service->bodies().size();
    let_go(e);
    return {pmark, tmark};
  }

  static testing::LiveMicrophone* live;
  static TempDir* speech_dir;
  static std::vector<std::pair<std::string, std::string>> wavs;
  static std::shared_ptr<backend::TranscribeService> service;
  static DictationRig* rig;
  std::vector<std::string> extra_keys_;
  std::size_t requests_while_held_ = 0;
};
testing::LiveMicrophone* DictationE2E::live = nullptr;
TempDir* DictationE2E::speech_dir = nullptr;
std::vector<std::pair<std::string, std::string>> DictationE2E::wavs;
std::shared_ptr<backend::TranscribeService> DictationE2E::service;
DictationRig* DictationE2E::rig = nullptr;

using Pushes = std::vector<std::pair<std::string, std::string>>;

TEST_F(DictationE2E, HoldToTalkTypesThePhraseAndPutsTheClipboardBack) {
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());
  const std::size_t requests = service->bodies().size();

  auto [pmark, tmark] = hold_and_speak(HOLD_PHRASE);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(wait_field(field, HOLD_PHRASE), HOLD_PHRASE);
  ASSERT_TRUE(rig->wait_ended(tmark));

  EXPECT_EQ(rig->pushes(pmark), (Pushes{{"appStatus", REC_STATUS},
                                        {"appStatus", UPLOAD_STATUS},
                                        {"appLast", HOLD_PHRASE},
                                        {"appStatus", TYPED_STATUS}}));
  EXPECT_EQ(rig->titles(tmark), (std::vector<std::string>{REC_TITLE, WORK_TITLE, "Tovalen"}));
  // While the shortcut was held no interim pass was sent. (One may go out in the instant
  // between the release and the stop; its result is dropped.)
  EXPECT_EQ(requests_while_held_, requests);
  EXPECT_GE(service->bodies().size(), requests + 1);
  EXPECT_FALSE(rig->api->overlay.wanted());
  EXPECT_TRUE(eventually([] { return !bar_visible(); })) << "the bar stayed on the screen";
  EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s))
      << "clipboard holds " << clipboard_out().value_or("(nothing)");
  EXPECT_EQ(field.text(), HOLD_PHRASE);
}

TEST_F(DictationE2E, DoubleTapTypesRunningTextThenTheFinalText) {
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());
  const std::size_t requests = service->bodies().size();
  const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();

  // The first press starts recording; the second comes well within the double-tap window.
  ASSERT_NO_FATAL_FAILURE(press(pmark));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl", "sleep", "0.1", "keydown", "ctrl", "alt", "e",
                 "sleep", "0.1", "keyup", "e", "alt", "ctrl"}),
            0);
  ASSERT_TRUE(rig->wait_status(pmark, LOCKED_STATUS)) << "not hands-free after a double tap";

  FieldHistory history(field);
  ASSERT_TRUE(play_into_microphone(wav(LONG_PHRASE)));
  const std::size_t seen_while_speaking = history.texts().size();
  // The user ends after a pause: the sound server may still hold the last word when the
  // player has ended, so the ending tap waits until half a second more has been captured and
  // the capture ends in the silence after the phrase.
  const auto captured = [] {
    std::lock_guard<std::mutex> lock(rig->api->rec.mu);
    std::size_t n = 0;
    for (const auto& block : rig->api->rec.frames) n += block->size();
    return n;
  };
  const auto ends_in_silence = [] {
    std::lock_guard<std::mutex> lock(rig->api->rec.mu);
    const auto& frames = rig->api->rec.frames;
    std::size_t left = QUIET_TAIL_SAMPLES;
    for (auto block = frames.rbegin(); block != frames.rend() && left > 0; ++block)
      for (auto s = (*block)->rbegin(); s != (*block)->rend() && left > 0; ++s, --left)
        if (std::fabs(*s) > QUIET_LEVEL) return false;
    return left == 0;
  };
  // And it holds the whole phrase: as many samples of speech as the phrase itself has (a stream
  // that stalled in the sound server delivers a silence in the middle, and the rest later).
  const std::size_t phrase_loud = loud_samples_of(wav(LONG_PHRASE));
  const auto captured_loud = [] {
    std::lock_guard<std::mutex> lock(rig->api->rec.mu);
    std::size_t n = 0;
    for (const auto& block : rig->api->rec.frames)
      for (float s : *block) n += std::fabs(s) > QUIET_LEVEL;
    return n;
  };
  const std::size_t after_speech = captured();
  eventually(
      [&] {
        return captured() >= after_speech + SAMPLE_RATE / 2 && ends_in_silence() &&
               captured_loud() * 100 >= phrase_loud * WHOLE_PHRASE_PERCENT;
      },
      20s);
  // Running text: passes over the recording so far agree on a beginning of the phrase.
  ASSERT_TRUE(eventually([&] { return !field.text().empty(); }, 30s)) << "no running text";
  // End right after the running text changed (or once it is whole): a pass is a second away
  // then, so no paste of it meets the ending tap's keys.
  const std::string last = field.text();
  eventually([&] { return field.text() != last || field.text() == LONG_PHRASE; }, 15s);
  const std::string before_end = field.text();
  tap();

  EXPECT_EQ(wait_field(field, LONG_PHRASE), LONG_PHRASE);
  ASSERT_TRUE(rig->wait_ended(tmark));
  history.stop();
  // The final upload carries all the speech captured before the tap, its last word included.
  // It is the longest one (an interim pass sends a part, and may arrive after it); the program
  // only raises this recording's level, so its speech stays above the quiet level.
  std::string final_wav;
  const auto bodies = service->bodies();
  for (std::size_t i = requests; i < bodies.size(); ++i)
    if (std::string wav = wav_of(bodies[i]); wav.size() > final_wav.size()) final_wav = wav;
  EXPECT_GE(loud_samples_in(final_wav) * 100, phrase_loud * WHOLE_PHRASE_PERCENT)
      << "the upload lost part of the phrase";

  EXPECT_FALSE(before_end.empty());
  EXPECT_EQ(LONG_PHRASE.rfind(before_end, 0), 0u)
      << "running text \"" << before_end << "\" is no beginning of the phrase";
  const auto texts = history.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "");
  EXPECT_EQ(texts.back(), LONG_PHRASE);
  std::string shown;
  for (const auto& t : texts) shown += "\n  \"" + t + "\"";
  std::cout << "field over time (" << seen_while_speaking
            << " texts seen while the speech played):" << shown << "\n";

  EXPECT_EQ(rig->pushes(pmark), (Pushes{{"appStatus", REC_STATUS},
                                        {"appStatus", LOCKED_STATUS},
                                        {"appStatus", UPLOAD_STATUS},
                                        {"appLast", LONG_PHRASE},
                                        {"appStatus", TYPED_STATUS}}));
  EXPECT_GE(service->bodies().size(), requests + 3) << "interim passes and the final upload";
  EXPECT_EQ(rig->titles(tmark), (std::vector<std::string>{REC_TITLE, WORK_TITLE, "Tovalen"}));
  EXPECT_FALSE(rig->api->overlay.wanted());
  EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s))
      << "clipboard holds " << clipboard_out().value_or("(nothing)");
}

TEST_F(DictationE2E, HoldToTalkUnderHebrewOnlyLayout) {
  ASSERT_EQ(run_bounded({"setxkbmap", "il"}), 0);
  // The user presses the physical E key, which carries a Hebrew letter here.
  const std::string e = keysym_at("AD03");
  ASSERT_FALSE(e.empty());
  ASSERT_NE(e, "e");
  extra_keys_ = {e};
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());

  auto [pmark, tmark] = hold_and_speak(HEBREW_LAYOUT_PHRASE, e);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(wait_field(field, HEBREW_LAYOUT_PHRASE), HEBREW_LAYOUT_PHRASE);
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_TRUE(rig->has_status(pmark, TYPED_STATUS));
  EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s))
      << "clipboard holds " << clipboard_out().value_or("(nothing)");
}

TEST_F(DictationE2E, ImageOnTheClipboardComesBackByteForByte) {
  TempDir dir;
  const std::string png_file = dir.file("user.png");
  ASSERT_EQ(run_bounded({"convert", "-size", "24x16", "xc:teal", "png:" + png_file}), 0);
  const std::string png = read_file(png_file).value_or("");
  ASSERT_FALSE(png.empty());
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(png, "image/png");
  ASSERT_TRUE(user.owned());

  auto [pmark, tmark] = hold_and_speak(IMAGE_PHRASE);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(wait_field(field, IMAGE_PHRASE), IMAGE_PHRASE);
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_TRUE(eventually([&] { return clipboard_out("image/png") == png; }, 5s))
      << "the image did not come back";
  EXPECT_FALSE(clipboard_out().has_value()) << "the restored clipboard offers text";
}

TEST_F(DictationE2E, ClipboardChangedDuringTheRestoreWaitKeepsTheUsersContent) {
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());
  std::uint64_t restores;
  {
    std::lock_guard<std::mutex> lock(rig->api->typist._type_lock);
    restores = rig->api->typist.clip_restores;
  }

  auto [pmark, tmark] = hold_and_speak(HOLD_PHRASE);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(wait_field(field, HOLD_PHRASE), HOLD_PHRASE);
  // The user copies something new while the restore still waits. Holding the typing lock keeps
  // that wait from ending in the middle of the copy.
  const std::string newer = "copied while the restore waited";
  std::unique_ptr<UserClipboard> copy;
  for (;;) {
    std::unique_lock<std::mutex> lock(rig->api->typist._type_lock);
    if (rig->api->typist.clip_restores == restores) {
      lock.unlock();  // the final text is still being typed; its restore comes next
      std::this_thread::sleep_for(5ms);
      continue;
    }
    ASSERT_TRUE(rig->api->typist.clip_pending.has_value())
        << "the restore ran before the user could copy; nothing was checked";
    copy = std::make_unique<UserClipboard>(newer);
    ASSERT_TRUE(copy->owned());
    break;
  }
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_EQ(clipboard_out(), newer);
}

// The run's outcomes with a microphone that delivers exactly the blocks of each case, and the
// real keyboard, clipboard, HTTP client, service and bar around it.
TEST_F(DictationE2E, OutcomesOfScriptedRecordings) {
  auto mic = std::make_shared<FakeAudioInput>();
  rig->audio->use(mic);
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());

  struct Case {
    const char* name;
    std::size_t samples;
    std::optional<Behaviour> answer;
    std::vector<std::string> after_rec;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"no blocks", 0, std::nullopt, {}, ""},
      {"4,799 samples", 4799, std::nullopt, {TOO_SHORT_STATUS}, ""},
      {"4,800 samples",
       4800,
       Behaviour::completed("scripted words"),
       {UPLOAD_STATUS, TYPED_STATUS},
       "scripted words"},
      {"empty text", 4800, Behaviour::completed(""), {UPLOAD_STATUS, NO_SPEECH_STATUS}, ""},
      {"white space", 4800, Behaviour::completed(" \t\n "), {UPLOAD_STATUS, NO_SPEECH_STATUS}, ""},
      {"failed transcription",
       4800,
       Behaviour::failed("model offline"),
       {UPLOAD_STATUS, WARN + "model offline"},
       ""},
  };
  std::string in_field;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
    const std::size_t requests = service->bodies().size();
    if (c.answer) service->push(*c.answer);
    ASSERT_NO_FATAL_FAILURE(press(pmark));
    mic->deliver_samples(c.samples);
    ASSERT_NO_FATAL_FAILURE(let_go());
    ASSERT_TRUE(rig->wait_ended(tmark));
    std::vector<std::string> want = {REC_STATUS};
    want.insert(want.end(), c.after_rec.begin(), c.after_rec.end());
    EXPECT_EQ(rig->statuses(pmark), want);
    EXPECT_EQ(service->bodies().size(), requests + (c.answer ? 1 : 0));
    EXPECT_FALSE(rig->api->overlay.wanted());
    EXPECT_TRUE(eventually([] { return !bar_visible(); }));
    in_field += c.typed;
    EXPECT_EQ(wait_field(field, in_field), in_field);
  }

  // A microphone that cannot be opened: the error on the page, and the gesture back at rest,
  // so the next press starts a dictation again.
  mic->open_error = "no microphone found (no default input device)";
  // "קיין מיקראָפֿאָן ניט געפֿונען"
  const std::string mic_error =
      "\u05e7\u05d9\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df "
      "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e4\u05bf\u05d5\u05e0\u05e2\u05df";
  std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(rig->wait_status(pmark, WARN + mic_error));
  ASSERT_NO_FATAL_FAILURE(let_go());
  EXPECT_EQ(rig->statuses(pmark), std::vector<std::string>{WARN + mic_error});
  EXPECT_TRUE(rig->titles(tmark).empty()) << "the tray claimed a recording for a failed start";
  // The bar says "no microphone" for a moment, then goes by itself.
  EXPECT_EQ(rig->api->overlay.label(), no_mic_label("en"));
  EXPECT_TRUE(eventually([] { return !bar_visible(); }, 10s));

  mic->open_error.clear();
  pmark = rig->push_mark();
  tmark = rig->title_mark();
  ASSERT_NO_FATAL_FAILURE(press(pmark));
  ASSERT_NO_FATAL_FAILURE(let_go());
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_EQ(rig->statuses(pmark), std::vector<std::string>{REC_STATUS});
  EXPECT_EQ(field.text(), in_field);
  EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s));
}

// Letting go of the letter is the release; a person may keep ctrl and alt down a little longer,
// while a fast service has the text back already. The paste must not reach the field as
// ctrl+alt+v then.
TEST_F(DictationE2E, ModifiersStillHeldAfterTheReleaseDoNotSpoilThePaste) {
  auto mic = std::make_shared<FakeAudioInput>();
  rig->audio->use(mic);
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());
  const std::string text = "typed after the modifiers";
  service->push(Behaviour::completed(text));
  const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
  ASSERT_NO_FATAL_FAILURE(press(pmark));
  mic->deliver_samples(8000);
  ASSERT_EQ(xdo({"keyup", "e", "sleep", "0.6", "keyup", "alt", "ctrl"}), 0);
  EXPECT_EQ(wait_field(field, text), text);
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_TRUE(rig->has_status(pmark, TYPED_STATUS));
  EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s));
}

TEST_F(DictationE2E, TypeIncrementalBringsARealFieldToEachText) {
  TextField field;
  ASSERT_TRUE(field.ready());
  UserClipboard user(USER_TEXT);
  ASSERT_TRUE(user.owned());
  Api& api = *rig->api;
  {
    std::lock_guard<std::mutex> lock(api.typist._type_lock);
    api.typist._typed.clear();
    api.typist._clip_saved.reset();
  }
  // The last two differ only in the final combining point (qamats, then patah): one backspace
  // takes back the point alone.
  for (const std::string text : {"abc", "abd", "ab", "xyz", "xyz\u05e9\u05b8", "xyz\u05e9\u05b7"}) {
    api._type_incremental(text);
    EXPECT_EQ(wait_field(field, text), text);
  }
  api._restore_clip();
  EXPECT_TRUE(rig->wait_quiet());
  EXPECT_EQ(clipboard_out(), USER_TEXT);
}

}  // namespace
}  // namespace tovalen
