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

// Stops and closes a capture stream. A failure only goes to the log: the blocks captured so far
// are the user's words and are transcribed all the same.
void end_capture(std::unique_ptr<AudioStream> stream) {
  for (auto [step, what] :
       {std::pair{&AudioStream::stop, "stop"}, {&AudioStream::close, "close"}}) {
    try {
      ((*stream).*step)();
    } catch (const std::exception& e) {
      log(std::string("microphone: ") + what + " failed: " + e.what());
    } catch (...) {
      log(std::string("microphone: ") + what + " failed");
    }
  }
}

}  // namespace

void Api::_start_rec(const std::string& lang) {
  std::uint64_t dictation;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.frames = {};
    rec.stt.reset();
    rec.fed = 0;
    dictation = ++rec.dictation;
    rec.capture = dictation;
  }
  _history_rec_started();
  rec.on = true;
  {
    std::lock_guard<std::mutex> lock(_type_lock);
    _typed.clear();
    _clip_saved.reset();
  }

  // The audio thread only copies the block and appends it; everything else happens elsewhere.
  // Blocks are kept until the stop has stopped the stream, not only while `on` holds: the last
  // ones arrive after the release, and they carry the last word.
  auto cb = [this, dictation](const float* samples, std::size_t count) {
    auto block = std::make_shared<const Block>(samples, samples + count);
    std::lock_guard<std::mutex> lock(rec.mu);
    if (rec.capture == dictation) rec.frames.push_back(std::move(block));
  };
  rec.stream = audio_input().open(SAMPLE_RATE, 1, cb);
  try {
    rec.stream->start();
  } catch (...) {
    std::unique_ptr<AudioStream> failed = std::move(rec.stream);
    try {
      failed->close();
    } catch (...) {
    }
    throw;
  }

  _rec_show(lang);
  _push_status(STATUS_RECORDING);
  try {
    start_dictation_thread(*this, "pump", [this, lang, dictation] { _pump(lang, dictation); });
  } catch (...) {
    // No dictation without its pump: the microphone closes and the bar goes.
    rec.on = false;
    end_capture(std::move(rec.stream));
    {
      std::lock_guard<std::mutex> lock(rec.mu);
      rec.capture = 0;
    }
    _rec_hide();
    throw;
  }
}

void Api::_stop_and_type(const std::string& lang, bool type_text) {
  std::exception_ptr failure;
  try {
    _stop_and_type_inner(lang, type_text);
  } catch (...) {
    failure = std::current_exception();
  }
  // However the dictation ended, the user's clipboard goes back if it typed anything: without a
  // final text the running text's last paste would otherwise stay on the clipboard for good.
  try {
    _restore_clip();
  } catch (...) {
  }
  _rec_hide();
  if (failure) std::rethrow_exception(failure);
}

void Api::_stop_and_type_inner(const std::string& lang, bool type_text) {
  rec.on = false;
  _rec_working(lang);
  if (rec.stream) end_capture(std::move(rec.stream));
  {
    // Whatever the stream still delivers now (it failed to stop) is not this dictation's.
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.capture = 0;
  }

  std::shared_ptr<SttStream> stt;
  std::vector<BlockPtr> frames;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    stt = std::move(rec.stt);
    rec.stt.reset();
    frames = rec.frames;
  }
  std::vector<float> signal;
  if (!frames.empty()) signal = _join_frames(frames);
  // Kept on disk before the live final is awaited or the audio sent, so that no failure or crash
  // from here on loses it; both roads land in the same record. A live stream may give a text
  // even for a recording too short to upload.
  std::string wav, kept;
  if (signal.size() >= MIN_SAMPLES || (stt && !signal.empty())) {
    signal = _normalize_level(signal);
    wav = _wav_bytes(signal);
    kept = _history_begin(lang, wav, signal.size());
  }

  // The live stream's chance: its final text, when it gives one, ends the run here.
  if (stt) {
    const std::string text = _finish_live(stt);
    if (!text.empty()) return _land_text(kept, text, type_text);
  }

  if (frames.empty()) return;
  if (signal.size() < MIN_SAMPLES) {
    _history_forget(kept);
    _push_status(STATUS_TOO_SHORT);
    return;
  }
  _push_status(STATUS_UPLOADING);

  std::string text;
  try {
    text = clean_script_mix(_cloud_transcribe_wav(wav, lang));
  } catch (const std::exception& e) {
    _history_failed(kept, e.what());
    _push_status(WARN_PREFIX + user_failure_text(e.what()));
    return;
  }
  if (text.empty()) {
    _history_forget(kept);
    _push_status(STATUS_NO_SPEECH);
    return;
  }
  _land_text(kept, text, type_text);
}

void Api::_land_text(const std::string& kept, const std::string& text, bool type_text) {
  _push_last(text);
  if (!type_text) {
    _history_landed(kept, text);
    return;
  }
  _push_status(STATUS_TYPED);
  try {
    _type_incremental(text);
  } catch (...) {
    _history_landed(kept, text);  // not in the field, but in the history to copy from
    throw;
  }
  _restore_clip();
  _history_landed(kept, text);
}

}  // namespace tovalen
