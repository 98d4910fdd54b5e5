// Time from the release of the shortcut to the text in a real GTK field of another program, for
// the same spoken words on the live road (realtime service and its worker) and on the upload
// road (no realtime service reachable), side by side, over a table of lengths of speech; and the
// worker's decoding time per second of audio. Prints figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with a microphone; run it as
//   scripts/desktop-env -- build/bench/bench_live_vs_upload [--general] [--quick]
// With a grammar of the spoken texts (the default) both roads answer those texts exactly; with
// --general both use the general model, as the backend does without a grammar. --quick leaves
// out the minute of speech.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/grammar.h"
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

// A length of speech and the hold-to-talk runs per road it gets (a minute costs a minute a run).
struct Length {
  const char* name;
  int runs;
  const char* text;
};

// Spoken as written, with a speaker's pauses at the full stops; the grammar and the text expected
// in the field are their normalized phrases.
const Length LENGTHS[] = {
    {"3 s", 5, "hello world this is a test"},
    {"12 s", 4,
     "The weather this morning was cold and clear, so we walked to the station instead of taking "
     "the bus, and on the way we talked about the plans for the new library."},
    {"60 s", 2,
     "The weather this morning was cold and clear, so we walked to the station instead of taking "
     "the bus. Along the way we talked about the plans for the new library and the park beside the "
     "river. The city council wants to open the building next spring, but the work has been slow "
     "because of the rain. My brother thinks the project will cost more than anyone expected. He "
     "says that every large building in this town has taken twice as long as the first estimate. "
     "I told him that the old school was finished on time, and he laughed and said that was forty "
     "years ago. When we reached the station the train was already waiting, and we found two seats "
     "near the window. The trip to the city takes about an hour, and I spent most of it reading "
     "the "
     "newspaper while he slept. On the way home it started to rain again."},
};

constexpr auto TEXT_LIMIT = std::chrono::seconds(120);

double seconds_of_wav(const std::string& wav) {
  const auto bytes = read_file(wav).value_or("");
  return bytes.size() > 44 ? static_cast<double>(bytes.size() - 44) / 32000.0 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  bool general = false, quick = false;
  for (int i = 1; i < argc; ++i) {
    general = general || std::strcmp(argv[i], "--general") == 0;
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
  }
  backend::backend_log_mute(true);
  LiveMicrophone mic;
  if (!mic.ready()) {
    std::fprintf(stderr, "no sound server with the virtual microphone\n");
    return 1;
  }
  TempDir dir;
  std::vector<std::string> phrases;
  for (const Length& l : LENGTHS) phrases.push_back(backend::normalize_phrase(l.text));
  auto recognizer =
      std::make_shared<backend::Recognizer>(general ? std::vector<std::string>{} : phrases);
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
  std::printf("release -> text in the field, hold-to-talk, %s\n",
              general ? "general model (no grammar)" : "grammar of the spoken texts");
  for (std::size_t k = 0; k < std::size(LENGTHS); ++k) {
    const Length& len = LENGTHS[k];
    if (quick && k + 1 == std::size(LENGTHS)) break;
    const std::string wav = speech_wav(dir, "speech" + std::to_string(k), len.text);
    Figures live, upload;
    for (int r = 0; r < 2 * len.runs; ++r) {
      const bool on_live = r % 2 == 0;
      rig.api->cfg.set("supabase_url", on_live ? live_url : dead_url);
      const std::size_t pmark = rig.push_mark(), tmark = rig.title_mark();
      const std::string before = field.text();
      xdo({"keydown", "ctrl", "alt", "e"});
      if (!rig.wait_status(pmark, REC_STATUS)) {
        std::fprintf(stderr, "%s run %d: the press started no recording\n", len.name, r);
        return 1;
      }
      play_into_microphone(wav);
      xdo({"keyup", "e"});
      const auto released = SteadyClock::now();
      xdo({"keyup", "alt", "ctrl"});
      // Nothing is typed while the shortcut is held: the first change is the landed text,
      // pasted whole.
      bool typed = false;
      for (const auto end = SteadyClock::now() + TEXT_LIMIT; !typed && SteadyClock::now() < end;) {
        typed = field.text() != before;
        if (!typed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const double ms =
          std::chrono::duration<double, std::milli>(SteadyClock::now() - released).count();
      const std::string got = field.text();
      const bool right = general || got == before + phrases[k];
      if (!typed || !rig.wait_ended(tmark) || !right) {
        std::fprintf(stderr, "%s run %d (%s): the text did not land (field \"%s\")\n", len.name, r,
                     on_live ? "live" : "upload", got.c_str());
        return 1;
      }
      (on_live ? live : upload).v.push_back(ms);
    }
    std::printf(" %s of speech (%.1f s of audio), %d runs per road\n", len.name,
                seconds_of_wav(wav), len.runs);
    live.print("live road");
    upload.print("upload road");
    std::fflush(stdout);
  }
  const auto [decode_s, audio_s] = rig.worker->decoding();
  std::printf("  worker decoding: %.1f ms per second of audio (%.1f s of audio, %.1f s decoding)\n",
              audio_s > 0 ? 1000.0 * decode_s / audio_s : 0.0, audio_s, decode_s);
  return 0;
}
