// Time from the release of the shortcut to the text in a real GTK field of another program, for
// the same spoken phrase on the live road (realtime service and a worker that answers at once)
// and on the upload road (no realtime service reachable), side by side; and the worker's
// decoding time per second of audio. Prints figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with a microphone; run it as
//   scripts/desktop-env -- build/bench/bench_live_vs_upload
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "backend/stt_worker.h"
#include "backend/transcribe_service.h"
#include "bench/figures.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/free_port.h"

using namespace tovalen;
using namespace tovalen::testing;
using SteadyClock = std::chrono::steady_clock;
using tovalen::bench::Figures;

namespace {

constexpr int RUNS = 5;
const std::string PHRASE = "hello world this is a test";

}  // namespace

int main() {
  backend::backend_log_mute(true);
  LiveMicrophone mic;
  if (!mic.ready()) {
    std::fprintf(stderr, "no sound server with the virtual microphone\n");
    return 1;
  }
  TempDir dir;
  const std::string wav = speech_wav(dir, "phrase", PHRASE);
  auto recognizer = std::make_shared<backend::Recognizer>(std::vector<std::string>{PHRASE});
  auto service = std::make_shared<backend::TranscribeService>(recognizer);
  DictationRig rig(service, std::make_shared<FakeWebView>(), recognizer);
  rig.api->_ensure_listening();
  const std::string live_url = rig.api->cfg.text("supabase_url");
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(test::free_port());

  TextField field;
  if (!field.ready()) {
    std::fprintf(stderr, "the text field did not get the focus (is there a window manager?)\n");
    return 1;
  }
  Figures live, upload;
  std::string want;
  for (int r = 0; r < 2 * RUNS; ++r) {
    const bool on_live = r % 2 == 0;
    rig.api->cfg.set("supabase_url", on_live ? live_url : dead_url);
    const std::size_t pmark = rig.push_mark(), tmark = rig.title_mark();
    xdo({"keydown", "ctrl", "alt", "e"});
    if (!rig.wait_status(pmark, REC_STATUS)) {
      std::fprintf(stderr, "run %d: the press started no recording\n", r);
      return 1;
    }
    play_into_microphone(wav);
    xdo({"keyup", "e"});
    const auto released = SteadyClock::now();
    xdo({"keyup", "alt", "ctrl"});
    want += PHRASE;
    bool typed = false;
    for (const auto end = SteadyClock::now() + std::chrono::seconds(30);
         !typed && SteadyClock::now() < end;) {
      typed = field.text() == want;
      if (!typed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - released).count();
    if (!typed || !rig.wait_ended(tmark)) {
      std::fprintf(stderr, "run %d (%s): the text did not land (field \"%s\")\n", r,
                   on_live ? "live" : "upload", field.text().c_str());
      return 1;
    }
    (on_live ? live : upload).v.push_back(ms);
  }
  std::printf("release -> text in the field, \"%s\", %d hold-to-talk runs per road\n",
              PHRASE.c_str(), RUNS);
  live.print("live road");
  upload.print("upload road");
  const auto [decode_s, audio_s] = rig.worker->decoding();
  std::printf("  worker decoding: %.1f ms per second of audio (%.1f s of audio, %.1f s decoding)\n",
              audio_s > 0 ? 1000.0 * decode_s / audio_s : 0.0, audio_s, decode_s);
  return 0;
}
