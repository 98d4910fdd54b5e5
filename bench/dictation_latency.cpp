// Time from the release of the shortcut to the text in a real GTK field of another program, on
// the upload road against a local service that answers at once (a scripted COMPLETED text),
// split into: stop (release → microphone closed), transcription round trip (microphone closed →
// text handed to the page: join, normalise, WAV, HTTP, cleaning) and typing (→ the field holds
// the text: clipboard write, settle, paste keystroke, the field program's redraw). Prints
// figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with a microphone; run it as
//   scripts/desktop-env -- build/bench/bench_dictation_latency
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/transcribe_service.h"
#include "bench/figures.h"
#include "platform/audio_input.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/text_field.h"

using namespace tovalen;
using namespace tovalen::testing;
using SteadyClock = std::chrono::steady_clock;
using tovalen::bench::Figures;

namespace {

constexpr int RUNS = 10;
constexpr auto RECORDING = std::chrono::milliseconds(1000);
constexpr const char* TEXT = "word";

std::atomic<SteadyClock::rep> last_closed{0}, last_pushed{0};

SteadyClock::rep now_ticks() {
  return SteadyClock::now().time_since_epoch().count();
}

// The main window, noting when the final text reaches the page.
class TimedWebView : public FakeWebView {
 public:
  void eval(const std::string& script) override {
    FakeWebView::eval(script);
    if (script.rfind("window.appLast(", 0) == 0) last_pushed = now_ticks();
  }
};

// The real microphone, noting when a stream has been closed.
class TimedStream : public AudioStream {
 public:
  explicit TimedStream(std::unique_ptr<AudioStream> s) : s_(std::move(s)) {}
  void start() override { s_->start(); }
  void stop() override { s_->stop(); }
  void close() override {
    s_->close();
    last_closed = now_ticks();
  }

 private:
  std::unique_ptr<AudioStream> s_;
};

class TimedAudio : public AudioInput {
 public:
  std::unique_ptr<AudioStream> open(int rate, int channels, BlockFn fn) override {
    return std::make_unique<TimedStream>(real_->open(rate, channels, std::move(fn)));
  }

 private:
  std::shared_ptr<AudioInput> real_ = make_audio_input();
};

double ms_between(SteadyClock::rep a, SteadyClock::rep b) {
  return std::chrono::duration<double, std::milli>(SteadyClock::duration(b - a)).count();
}

}  // namespace

int main() {
  backend::backend_log_mute(true);
  LiveMicrophone live;
  if (!live.ready()) {
    std::fprintf(stderr, "no sound server with the virtual microphone\n");
    return 1;
  }
  auto service = std::make_shared<backend::TranscribeService>();
  service->set_default(backend::Behaviour::completed(TEXT));
  auto window = std::make_shared<TimedWebView>();
  DictationRig rig(service, window);
  rig.audio->use(std::make_shared<TimedAudio>());
  rig.api->_ensure_listening();

  TextField field;
  if (!field.ready()) {
    std::fprintf(stderr, "the text field did not get the focus (is there a window manager?)\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                e = XKeysymToKeycode(d, XK_e);
  auto key = [&](KeyCode kc, bool down) {
    XTestFakeKeyEvent(d, kc, down, CurrentTime);
    XSync(d, False);
  };

  Figures recorded, stop, round_trip, typing, total;
  std::string want;
  for (int r = 0; r < RUNS; ++r) {
    const std::size_t pmark = rig.push_mark(), tmark = rig.title_mark();
    key(ctrl, true);
    key(alt, true);
    key(e, true);
    if (!rig.wait_status(pmark, REC_STATUS)) {
      std::fprintf(stderr, "run %d: the press started no recording\n", r);
      break;
    }
    std::this_thread::sleep_for(RECORDING);
    double audio_ms = 0;
    {
      std::lock_guard<std::mutex> lock(rig.api->rec.mu);
      for (const auto& b : rig.api->rec.frames) audio_ms += b->size() / 16.0;
    }
    key(e, false);  // the release: the combo is down no more
    const SteadyClock::rep released = now_ticks();
    key(alt, false);
    key(ctrl, false);
    want += TEXT;
    // Polled every millisecond: the field program rewrites its file at every change.
    bool typed = false;
    for (const auto end = SteadyClock::now() + std::chrono::seconds(30);
         !typed && SteadyClock::now() < end;) {
      typed = field.text() == want;
      if (!typed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const SteadyClock::rep landed = now_ticks();
    if (!typed || !rig.wait_ended(tmark)) {
      std::fprintf(stderr, "run %d: the text did not land (field \"%s\")\n", r,
                   field.text().c_str());
      for (const std::string& s : rig.statuses(pmark))
        std::fprintf(stderr, "  status %s\n", s.c_str());
      break;
    }
    stop.v.push_back(ms_between(released, last_closed));
    round_trip.v.push_back(ms_between(last_closed, last_pushed));
    typing.v.push_back(ms_between(last_pushed, landed));
    total.v.push_back(ms_between(released, landed));
    recorded.v.push_back(audio_ms);
  }
  XCloseDisplay(d);
  if (total.v.size() != RUNS) return 1;

  std::printf(
      "dictation latency, %d hold-to-talk runs of %lld ms, local service answering at once\n", RUNS,
      static_cast<long long>(RECORDING.count()));
  recorded.print("audio recorded before the release");
  stop.print("stop (release -> mic closed)");
  round_trip.print("transcription (mic closed -> page)");
  typing.print("typing (page -> text in the field)");
  total.print("total (release -> text in the field)");
  return 0;
}
