// The stop's live step: hand over the last blocks, end the stream and wait for its final text,
// which the run types; without one the run goes on to the upload road.
#include "dictation/live_finish.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/api.h"
#include "base/log.h"
#include "dictation/cleaning.h"
#include "dictation/dictation_threads.h"
#include "speech/stt_stream.h"

namespace tovalen {

namespace {

constexpr int HANDOVER_CHECKS = 40;  // the pump's last blocks: 40 looks, 0.05 s apart
constexpr double HANDOVER_STEP = 0.05;
constexpr std::chrono::seconds FINAL_WAIT{6};

// "☁️ …"
constexpr const char* STATUS_FINISHING = "\u2601\ufe0f \u2026";

}  // namespace

std::string stream_final_line(double elapsed_s, double audio_s) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "stream: final in %.2fs (%.1fs audio)", elapsed_s, audio_s);
  return buf;
}

std::shared_ptr<LiveFinal> Api::_end_live(const std::shared_ptr<SttStream>& stt) {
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
  slot->t0 = monotonic_s();
  _push_status(STATUS_FINISHING);

  std::size_t total;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    total = rec.frames.size();
  }
  for (int n = 0; n < HANDOVER_CHECKS; ++n) {
    {
      std::lock_guard<std::mutex> lock(rec.mu);
      if (rec.fed >= total) break;
    }
    sleep_s(HANDOVER_STEP);
  }
  stt->stop();
  return slot;
}

std::string Api::_await_live(const std::shared_ptr<SttStream>& stt, LiveFinal& final) {
  std::string got;
  {
    std::unique_lock<std::mutex> lock(final.mu);
    final.cv.wait_for(lock, FINAL_WAIT, [&] { return final.fired; });
    got = final.text;
  }
  const std::string text = clean_script_mix(trim_space(got));
  if (text.empty()) {
    log("stream: no text from stream \u2014 falling back to upload");
    return "";
  }
  log(stream_final_line(monotonic_s() - final.t0, stt->seconds()));
  return text;
}

}  // namespace tovalen
