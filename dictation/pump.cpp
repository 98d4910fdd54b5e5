// The per-dictation pump: engages a live stream and feeds it every captured block in order, or,
// when no stream becomes live, hands the dictation to interim transcription.
#include <exception>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "config/settings.h"
#include "dictation/cleaning.h"
#include "dictation/dictation.h"
#include "dictation/hotkey_loop.h"
#include "dictation/recorder.h"
#include "dictation/typist.h"
#include "speech/audio.h"
#include "speech/stt_stream.h"

namespace tovalen {

namespace {

constexpr double FEED_PAUSE = 0.05;  // between feeding passes

// Feeds the blocks of dictation `dictation` from `i` on and moves `i` past them; a block that
// fails to convert or to feed is skipped. Answers false once the record holds another dictation.
bool feed_pass(Recorder& recorder, std::uint64_t dictation, SttStream& stt, std::size_t& i) {
  std::vector<BlockPtr> blocks;
  if (!recorder.frames_of(dictation, blocks, i)) return false;
  for (const BlockPtr& b : blocks) {
    try {
      stt.feed(_pcm16_bytes(b->data(), b->size()));
    } catch (...) {
    }
    ++i;
  }
  return recorder.mark_fed(dictation, i);
}

}  // namespace

void Dictation::_pump(const std::string& lang, std::uint64_t dictation) {
  const std::vector<std::string> keys = combo_keys(cfg_.text("hotkey_" + lang));
  std::shared_ptr<SttStream> stt;
  bool live = false;
  try {
    stt = std::make_shared<SttStream>(
        links_.websocket_client(), lang,
        [this, keys, dictation](const std::string& text) { _on_partial(text, keys, dictation); },
        nullptr, [](const std::string& line) { log(line); }, links_.realtime_url(),
        cfg_.text("supabase_anon"));
    live = stt->start();
    if (live) log("stream: live streaming engaged");
  } catch (const std::exception& e) {
    log(std::string("stream: unavailable (") + e.what() + ") \u2014 upload path");
  }
  if (!live) {
    start_dictation_thread("interim", [this, lang, dictation] { _stream(lang, dictation); });
    // The abandoned stream winds down on its own thread; it calls into this object until then.
    if (stt) stt->join();
    return;
  }

  if (!recorder_.attach(dictation, stt)) {
    // Live only after its dictation stopped: the stop has taken the upload road already.
    stt->set_on_partial(nullptr);
    stt->stop();
    stt->join();
    return;
  }

  std::size_t i = 0;
  while (recorder_.records(dictation) || recorder_.capture_open(dictation)) {
    if (!feed_pass(recorder_, dictation, *stt, i)) break;
    // The pause ends early when the capture closes: the stop waits for the last blocks.
    recorder_.pause_while_capturing(dictation, FEED_PAUSE);
  }
  feed_pass(recorder_, dictation, *stt, i);
  stt->join();
}

void Dictation::_on_partial(const std::string& text, const std::vector<std::string>& keys,
                            std::uint64_t dictation) {
  try {
    if (!recorder_.records(dictation)) return;
    const std::string trimmed = trim_space(text);
    if (trimmed.empty()) return;
    if (shortcut_held(keys) || running_text_paused()) return;
    // Tested again under the typing lock: a stop between here and the typing keeps it out.
    // An earlier dictation's text still to land comes first: nothing is typed before it.
    typist_._type_for(dictation, trimmed, [this, dictation](const std::string&) {
      return recorder_.rec.on.load() && recorder_.rec.dictation.load() == dictation &&
             landings_.load() == 0;
    });
  } catch (...) {
  }
}

}  // namespace tovalen
