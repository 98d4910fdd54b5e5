// One dictation from "start" to typed text: the microphone into the recording record, then at the
// stop the live stream's final or else the upload transcription, cleaning, the page and the
// focused field.
#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "bridge/page.h"
#include "dictation/cleaning.h"
#include "dictation/dictation.h"
#include "dictation/dictation_history.h"
#include "dictation/failure_text.h"
#include "dictation/live_finish.h"
#include "dictation/recorder.h"
#include "dictation/typed_status.h"
#include "dictation/typist.h"
#include "overlay/indicator.h"
#include "platform/keyboard.h"
#include "speech/audio.h"
#include "speech/stt_stream.h"
#include "speech/transcriber.h"

namespace tovalen {

namespace {

constexpr double MIN_SECONDS = 0.3;
constexpr std::size_t MIN_SAMPLES = static_cast<std::size_t>(SAMPLE_RATE * MIN_SECONDS);  // 4,800

// "● רעקאָרדירט…"
constexpr const char* STATUS_RECORDING =
    "\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026";
// "☁️ טראַנסקריבירט אויפֿן סערווער…"
constexpr const char* STATUS_UPLOADING =
    "\u2601\ufe0f \u05d8\u05e8\u05d0\u05b7\u05e0\u05e1\u05e7\u05e8\u05d9\u05d1\u05d9\u05e8\u05d8 "
    "\u05d0\u05d5\u05d9\u05e4\u05bf\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8\u2026";
// "(צו קורץ)"
constexpr const char* STATUS_TOO_SHORT = "(\u05e6\u05d5 \u05e7\u05d5\u05e8\u05e5)";
// "(קיין רעדע)"
constexpr const char* STATUS_NO_SPEECH = "(\u05e7\u05d9\u05d9\u05df \u05e8\u05e2\u05d3\u05e2)";
constexpr const char* WARN_PREFIX = "\u26a0\ufe0f ";  // "⚠️ "
// "דער טעקסט איז גרייט (ניט געטיפּט: Tovalen האָט דעם פֿאָקוס)"
constexpr const char* STATUS_OWN_WINDOW =
    "\u05d3\u05e2\u05e8 \u05d8\u05e2\u05e7\u05e1\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d2\u05e8\u05d9\u05d9\u05d8 "
    "(\u05e0\u05d9\u05d8 \u05d2\u05e2\u05d8\u05d9\u05e4\u05bc\u05d8: Tovalen "
    "\u05d4\u05d0\u05b8\u05d8 "
    "\u05d3\u05e2\u05dd \u05e4\u05bf\u05d0\u05b8\u05e7\u05d5\u05e1)";

// Asks a live stream to end when the scope that holds it is left; asking again is harmless.
struct StopStreamOnExit {
  const std::shared_ptr<SttStream>& stt;
  ~StopStreamOnExit() {
    if (stt) stt->stop();
  }
};

}  // namespace

void Dictation::_start_rec(const std::string& lang) {
  const std::uint64_t dictation = recorder_.begin();
  history_.rec_started();
  // The typed-text state is this dictation's from its first typing on (it is kept per owner):
  // an earlier dictation may still be landing its text with its own.
  recorder_.open(dictation);

  indicator_.recording(lang);
  page_.status(STATUS_RECORDING);
  try {
    start_dictation_thread("pump", [this, lang, dictation] { _pump(lang, dictation); });
  } catch (...) {
    // No dictation without its pump: the microphone closes and the bar goes.
    recorder_.rec.on = false;
    recorder_.end_capture();
    indicator_.idle();
    throw;
  }
}

void Dictation::_stop_and_type(const std::string& lang, bool type_text) {
  StopJob job;
  try {
    job = _stop_capture(lang, type_text);
  } catch (...) {
    _stop_failed();
    throw;
  }
  _finish_stop(job);
}

void Dictation::_stop_failed() {
  // However the dictation ended, the user's clipboard goes back if it typed anything: without a
  // final text the running text's last paste would otherwise stay on the clipboard for good.
  try {
    typist_._restore_clip();
  } catch (...) {
  }
  indicator_.idle();
  --landings_;
  _show_if_deferred();
}

Dictation::StopJob Dictation::_stop_capture(const std::string& lang, bool type_text) {
  // Counted from the first step: a relaunch's "show" must not come between the release and the
  // landing.
  ++landings_;
  recorder_.rec.on = false;
  indicator_.transcribing(lang);
  recorder_.end_capture();

  StopJob job;
  job.lang = lang;
  job.type_text = type_text;
  std::vector<BlockPtr> frames;
  {
    std::lock_guard<std::mutex> lock(recorder_.rec.mu);
    job.stt = std::move(recorder_.rec.stt);
    recorder_.rec.stt.reset();
    frames = recorder_.rec.frames;
    job.dictation = recorder_.rec.dictation;
  }
  // However this stop ends (a failed allocation while the audio is joined included), the
  // stream it took is told to end: nothing else would stop its thread and connection.
  const StopStreamOnExit stop_stream{job.stt};
  job.had_frames = !frames.empty();
  std::vector<float> signal;
  if (!frames.empty()) signal = _join_frames(frames);
  // Kept on disk before the live final is awaited or the audio sent, so that no failure or crash
  // from here on loses it; both roads land in the same record. A live stream may give a text
  // even for a recording too short to upload.
  if (signal.size() >= MIN_SAMPLES || (job.stt && !signal.empty())) {
    signal = _normalize_level(signal);
    job.wav = _wav_bytes(signal);
    job.kept = history_.begin(lang, job.wav, signal.size());
  }
  job.samples = signal.size();
  // The last blocks go to the stream while the record still holds them.
  if (job.stt) job.live = _end_live(job.stt);
  {
    std::lock_guard<std::mutex> lock(land_mu_);
    job.turn = land_next_++;
  }
  return job;
}

std::string Dictation::_stop_text(const StopJob& job) {
  // The live stream's chance: its final text, when it gives one, is the text.
  if (job.stt) {
    std::string text = _await_live(job.stt, *job.live);
    if (!text.empty()) return text;
  }

  if (!job.had_frames) return "";
  if (job.samples < MIN_SAMPLES) {
    history_.forget(job.kept);
    push_status_of(job.dictation, STATUS_TOO_SHORT);
    return "";
  }
  push_status_of(job.dictation, STATUS_UPLOADING);

  std::string text;
  try {
    text = clean_script_mix(transcriber_.transcribe_wav(job.wav, job.lang));
  } catch (const std::exception& e) {
    history_.failed(job.kept, e.what());
    push_status_of(job.dictation, WARN_PREFIX + user_failure_text(e.what()));
    return "";
  }
  if (text.empty()) {
    history_.forget(job.kept);
    push_status_of(job.dictation, STATUS_NO_SPEECH);
  }
  return text;
}

void Dictation::_finish_stop(const StopJob& job) {
  std::exception_ptr failure;
  std::string text;
  try {
    text = _stop_text(job);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // Texts land in the order their dictations stopped, whichever service answered first.
    std::unique_lock<std::mutex> lock(land_mu_);
    land_cv_.wait(lock, [&] { return land_serving_ == job.turn; });
  }
  if (!failure && !text.empty()) {
    try {
      _land_text(job.dictation, job.kept, text, job.type_text);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    typist_._restore_clip();
  } catch (...) {
  }
  {
    // The bar is this dictation's only while no later one has started.
    std::lock_guard<std::mutex> lock(recorder_.rec.mu);
    if (recorder_.rec.dictation == job.dictation && !recorder_.rec.on.load()) indicator_.idle();
  }
  {
    std::lock_guard<std::mutex> lock(land_mu_);
    ++land_serving_;
  }
  land_cv_.notify_all();
  --landings_;
  _show_if_deferred();
  if (failure) std::rethrow_exception(failure);
}

void Dictation::_land_text(std::uint64_t dictation, const std::string& kept,
                           const std::string& text, bool type_text) {
  page_.last(text);
  if (type_text && _focus_is_ours()) {
    // Typed into our own window the text would reach no field: the page shows it instead.
    log("dictation: our own window has the focus; the text goes to the page only");
    push_status_of(dictation, STATUS_OWN_WINDOW);
    type_text = false;
  }
  if (!type_text) {
    history_.landed(kept, text);
    return;
  }
  push_status_of(dictation, STATUS_TYPED);
  try {
    typist_._type_for(dictation, text);
  } catch (...) {
    history_.landed(kept, text);  // not in the field, but in the history to copy from
    throw;
  }
  typist_._restore_clip();
  history_.landed(kept, text);
}

void Dictation::push_status_of(std::uint64_t dictation, const std::string& text) {
  if (recorder_.rec.dictation.load() == dictation) page_.status(text);
}

void Dictation::_type_incremental(const std::string& new_text,
                                  const std::function<bool(const std::string& typed)>& only_if) {
  typist_._type_for(recorder_.rec.dictation.load(), new_text, only_if);
}

void Dictation::_push_status(const std::string& text) {
  page_.status(text);
}

void Dictation::_action_failed(const std::string& status, const std::string& no_microphone_lang) {
  recorder_.rec.on = false;
  page_.status(status);
  if (!no_microphone_lang.empty()) indicator_.no_microphone(no_microphone_lang);
  _show_if_deferred();
}

bool Dictation::_focus_is_ours() {
  try {
    return links_.keyboard().focus_is_ours();
  } catch (...) {
    return false;
  }
}

}  // namespace tovalen
