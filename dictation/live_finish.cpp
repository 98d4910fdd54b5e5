// The stop's live step: hand over the last blocks, end the stream and wait for its final text,
// which the run types; without one the run goes on to the upload road.
#include "dictation/live_finish.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "base/number_text.h"
#include "bridge/page.h"
#include "dictation/cleaning.h"
#include "dictation/dictation.h"
#include "dictation/recorder.h"
#include "speech/stt_stream.h"

namespace tovalen {

namespace {

// The pump's last blocks: at most 40 looks 0.05 s apart, woken as soon as the pump has fed.
constexpr int HANDOVER_CHECKS = 40;
constexpr double HANDOVER_STEP = 0.05;
constexpr double FINAL_WAIT = 6.0;

// "☁️ …"
constexpr const char* STATUS_FINISHING = "\u2601\ufe0f \u2026";

}  // namespace

std::string stream_final_line(double elapsed_s, double audio_s) {
  return "stream: final in " + fixed_text(elapsed_s, 2) + "s (" + fixed_text(audio_s, 1) +
         "s audio)";
}

std::shared_ptr<LiveFinal> Dictation::_end_live(const std::shared_ptr<SttStream>& stt) {
  auto slot = std::make_shared<LiveFinal>();
  stt->set_on_final([slot](const std::string& text, bool) {
    {
      std::lock_guard<std::mutex> lock(slot->mu);
      if (slot->fired) return;
      slot->fired = true;
      slot->text = text;
    }
    slot->cv.notify_all();
  });
  slot->t0 = clock_.now_s();
  page_.status(STATUS_FINISHING);

  recorder_.wait_fed(HANDOVER_CHECKS * HANDOVER_STEP);
  stt->stop();
  return slot;
}

std::string Dictation::_await_live(const std::shared_ptr<SttStream>& stt, LiveFinal& final) {
  std::string got;
  {
    std::unique_lock<std::mutex> lock(final.mu);
    clock_.wait_for(lock, final.cv, FINAL_WAIT, [&] { return final.fired; });
    got = final.text;
  }
  const std::string text = clean_script_mix(trim_space(got));
  if (text.empty()) {
    log("stream: no text from stream \u2014 falling back to upload");
    return "";
  }
  log(stream_final_line(clock_.now_s() - final.t0, stt->seconds()));
  return text;
}

}  // namespace tovalen
