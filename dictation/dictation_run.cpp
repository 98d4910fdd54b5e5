// One dictation from "start" to typed text: the microphone into the recording record, then at the
// stop the live stream's final or else the upload transcription, cleaning, the page and the
// focused field.
#include <exception>
#include <string>
#include <vector>

#include "app/api.h"
#include "base/log.h"
#include "dictation/cleaning.h"
#include "dictation/dictation_threads.h"
#include "dictation/failure_text.h"
#include "dictation/typed_status.h"
#include "platform/audio_input.h"
#include "platform/keyboard.h"
#include "speech/audio.h"
#include "speech/stt_stream.h"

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

// A stopped dictation's status line, unless a later dictation has started since: the line is
// that one's then ("● recording").
void push_status_of(Api& api, std::uint64_t dictation, const std::string& text) {
  if (api.rec.dictation.load() == dictation) api._push_status(text);
}

}  // namespace

void Api::_start_rec(const std::string& lang) {
  const std::uint64_t dictation = recorder.begin();
  dictation_history.rec_started();
  // The typed-text state is this dictation's from its first typing on (it is kept per owner):
  // an earlier dictation may still be landing its text with its own.
  recorder.open(dictation);

  _rec_show(lang);
  _push_status(STATUS_RECORDING);
  try {
    start_dictation_thread(*this, "pump", [this, lang, dictation] { _pump(lang, dictation); });
  } catch (...) {
    // No dictation without its pump: the microphone closes and the bar goes.
    rec.on = false;
    recorder.end_capture();
    _rec_hide();
    throw;
  }
}

void Api::_stop_and_type(const std::string& lang, bool type_text) {
  StopJob job;
  try {
    job = _stop_capture(lang, type_text);
  } catch (...) {
    _stop_failed();
    throw;
  }
  _finish_stop(job);
}

void Api::_stop_failed() {
  // However the dictation ended, the user's clipboard goes back if it typed anything: without a
  // final text the running text's last paste would otherwise stay on the clipboard for good.
  try {
    _restore_clip();
  } catch (...) {
  }
  _rec_hide();
  --_landings;
  _show_if_deferred();
}

Api::StopJob Api::_stop_capture(const std::string& lang, bool type_text) {
  // Counted from the first step: a relaunch's "show" must not come between the release and the
  // landing.
  ++_landings;
  rec.on = false;
  _rec_working(lang);
  recorder.end_capture();

  StopJob job;
  job.lang = lang;
  job.type_text = type_text;
  std::vector<BlockPtr> frames;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    job.stt = std::move(rec.stt);
    rec.stt.reset();
    frames = rec.frames;
    job.dictation = rec.dictation;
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
    job.kept = dictation_history.begin(lang, job.wav, signal.size());
  }
  job.samples = signal.size();
  // The last blocks go to the stream while the record still holds them.
  if (job.stt) job.live = _end_live(job.stt);
  {
    std::lock_guard<std::mutex> lock(_land_mu);
    job.turn = _land_next++;
  }
  return job;
}

std::string Api::_stop_text(const StopJob& job) {
  // The live stream's chance: its final text, when it gives one, is the text.
  if (job.stt) {
    std::string text = _await_live(job.stt, *job.live);
    if (!text.empty()) return text;
  }

  if (!job.had_frames) return "";
  if (job.samples < MIN_SAMPLES) {
    dictation_history.forget(job.kept);
    push_status_of(*this, job.dictation, STATUS_TOO_SHORT);
    return "";
  }
  push_status_of(*this, job.dictation, STATUS_UPLOADING);

  std::string text;
  try {
    text = clean_script_mix(transcriber.transcribe_wav(job.wav, job.lang));
  } catch (const std::exception& e) {
    dictation_history.failed(job.kept, e.what());
    push_status_of(*this, job.dictation, WARN_PREFIX + user_failure_text(e.what()));
    return "";
  }
  if (text.empty()) {
    dictation_history.forget(job.kept);
    push_status_of(*this, job.dictation, STATUS_NO_SPEECH);
  }
  return text;
}

void Api::_finish_stop(const StopJob& job) {
  std::exception_ptr failure;
  std::string text;
  try {
    text = _stop_text(job);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // Texts land in the order their dictations stopped, whichever service answered first.
    std::unique_lock<std::mutex> lock(_land_mu);
    _land_cv.wait(lock, [&] { return _land_serving == job.turn; });
  }
  if (!failure && !text.empty()) {
    try {
      _land_text(job.dictation, job.kept, text, job.type_text);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    _restore_clip();
  } catch (...) {
  }
  {
    // The bar is this dictation's only while no later one has started.
    std::lock_guard<std::mutex> lock(rec.mu);
    if (rec.dictation == job.dictation && !rec.on.load()) _rec_hide();
  }
  {
    std::lock_guard<std::mutex> lock(_land_mu);
    ++_land_serving;
  }
  _land_cv.notify_all();
  --_landings;
  _show_if_deferred();
  if (failure) std::rethrow_exception(failure);
}

void Api::_land_text(std::uint64_t dictation, const std::string& kept, const std::string& text,
                     bool type_text) {
  _push_last(text);
  if (type_text && _focus_is_ours()) {
    // Typed into our own window the text would reach no field: the page shows it instead.
    log("dictation: our own window has the focus; the text goes to the page only");
    push_status_of(*this, dictation, STATUS_OWN_WINDOW);
    type_text = false;
  }
  if (!type_text) {
    dictation_history.landed(kept, text);
    return;
  }
  push_status_of(*this, dictation, STATUS_TYPED);
  try {
    typist._type_for(dictation, text);
  } catch (...) {
    dictation_history.landed(kept, text);  // not in the field, but in the history to copy from
    throw;
  }
  _restore_clip();
  dictation_history.landed(kept, text);
}

bool Api::_focus_is_ours() {
  try {
    return keyboard().focus_is_ours();
  } catch (...) {
    return false;
  }
}

}  // namespace tovalen
