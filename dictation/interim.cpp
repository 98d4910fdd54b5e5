// Interim transcription without a live stream: about once a second the whole recording so far is
// transcribed again, and the part on which two passes agree is typed while the shortcut is up.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "dictation/cleaning.h"
#include "dictation/dictation.h"
#include "dictation/hotkey_loop.h"
#include "dictation/recorder.h"
#include "dictation/typist.h"
#include "platform/keyboard.h"
#include "speech/audio.h"
#include "speech/transcriber.h"

namespace tovalen {

namespace {

constexpr double STREAM_SECS = 1.0;
constexpr std::size_t INTERIM_MIN_SAMPLES = SAMPLE_RATE / 2;  // 0.5 s: 8,000 samples

}  // namespace

void Dictation::_stream(const std::string& lang, std::uint64_t dictation) {
  const std::vector<std::string> keys = combo_keys(cfg_.text("hotkey_" + lang));
  std::string prev;
  while (recorder_.records(dictation)) {
    clock_.sleep_s(STREAM_SECS);
    if (!recorder_.records(dictation)) return;
    if (shortcut_held(keys) || running_text_paused()) continue;

    std::vector<BlockPtr> frames;
    if (!recorder_.frames_of(dictation, frames)) return;
    if (frames.empty()) continue;
    std::vector<float> signal;
    try {
      signal = _join_frames(frames);
    } catch (...) {
      continue;
    }
    if (signal.size() < INTERIM_MIN_SAMPLES) continue;
    signal = _normalize_level(signal);

    std::string text;
    try {
      text = clean_script_mix(transcriber_.transcribe(signal, lang));
    } catch (...) {
      continue;
    }
    if (!recorder_.records(dictation) || text.empty() || shortcut_held(keys) ||
        running_text_paused())
      continue;

    const std::string stable = _common_prefix(prev, text);
    prev = text;
    // Only ever extend what is typed: revisions come with the final text at the stop; an
    // earlier dictation's text still to land comes first. Tested
    // under the typing lock together with the dictation, so that a stop (or the next start)
    // between this pass's tests and its typing keeps this text out of the field.
    typist_._type_for(dictation, stable, [&](const std::string& typed) {
      return recorder_.rec.on.load() && recorder_.rec.dictation.load() == dictation &&
             !capturing_.load() && landings_.load() == 0 &&
             utf8_length(stable) > utf8_length(typed) &&
             utf8_common_prefix_bytes(stable, typed) == typed.size();
    });
  }
}

}  // namespace tovalen
