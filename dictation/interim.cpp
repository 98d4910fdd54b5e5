// Interim transcription without a live stream: about once a second the whole recording so far is
// transcribed again, and the part on which two passes agree is typed while the shortcut is up.
#include <string>
#include <vector>

#include "app/api.h"
#include "dictation/cleaning.h"
#include "dictation/dictation_threads.h"
#include "dictation/hotkey_loop.h"
#include "dictation/utf8.h"
#include "platform/keyboard.h"
#include "speech/audio.h"

namespace tovalen {

namespace {

constexpr double STREAM_SECS = 1.0;
constexpr std::size_t INTERIM_MIN_SAMPLES = SAMPLE_RATE / 2;  // 0.5 s: 8,000 samples

bool held(Api& api, const std::vector<std::string>& keys) {
  if (keys.empty()) return false;
  try {
    Keyboard& kb = api.keyboard();
    for (const std::string& k : keys)
      if (!kb.is_down(k)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

// While a shortcut is being captured or nobody is signed in, running text is typed nowhere: the
// focus may be anywhere, and a paste's keys would be taken for the new shortcut.
bool paused(Api& api) {
  return api.capturing.load() || !api._account_active();
}

// Whether dictation number `dictation` still records: a later one may have set `on` again.
bool records(Api& api, std::uint64_t dictation) {
  if (!api.rec.on.load()) return false;
  std::lock_guard<std::mutex> lock(api.rec.mu);
  return api.rec.dictation == dictation;
}

}  // namespace

void Api::_stream(const std::string& lang, std::uint64_t dictation) {
  const std::vector<std::string> keys = combo_keys(cfg.text("hotkey_" + lang));
  std::string prev;
  while (records(*this, dictation)) {
    sleep_s(STREAM_SECS);
    if (!records(*this, dictation)) return;
    if (held(*this, keys) || paused(*this)) continue;

    std::vector<BlockPtr> frames;
    {
      std::lock_guard<std::mutex> lock(rec.mu);
      if (rec.dictation != dictation) return;
      frames = rec.frames;
    }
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
      text = clean_script_mix(_cloud_transcribe(signal, lang));
    } catch (...) {
      continue;
    }
    if (!records(*this, dictation) || text.empty() || held(*this, keys) || paused(*this)) continue;

    const std::string stable = _common_prefix(prev, text);
    prev = text;
    // Only ever extend what is typed: revisions come with the final text at the stop. Tested
    // under the typing lock together with the dictation, so that a stop (or the next start)
    // between this pass's tests and its typing keeps this text out of the field.
    _type_incremental(stable, [&](const std::string& typed) {
      return rec.on.load() && rec.dictation.load() == dictation && !capturing.load() &&
             utf8_length(stable) > utf8_length(typed) &&
             utf8_common_prefix_bytes(stable, typed) == typed.size();
    });
  }
}

}  // namespace tovalen
