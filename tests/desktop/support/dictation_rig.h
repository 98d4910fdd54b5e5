#pragma once
// The program's dictation side in this process, for the end-to-end dictation tests and
// benchmarks: the real keyboard, clipboard, HTTP client and recording bar, the real microphone
// or a scripted one (switchable between dictations), a recording main window and tray icon,
// signed in with the default shortcuts, and a local transcription service on an ephemeral port.
// Plus the outside world of those tests: xdotool, xclip, espeak-ng and paplay, each run with a
// bound so that a broken run ends instead of hanging.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/api.h"
#include "backend/http_server.h"
#include "backend/realtime_service.h"
#include "backend/stt_worker.h"
#include "backend/transcribe_service.h"
#include "base/json_text.h"
#include "platform/audio_input.h"
#include "platform/platform.h"
#include "tests/desktop/support/child_process.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/live_backend.h"

namespace tovalen::testing {

inline constexpr const char* IDLE_TITLE = "Tovalen";
// Status lines of a dictation, as the page must show them.
inline const std::string REC_STATUS =
    "\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026";
inline const std::string TYPED_STATUS =
    "\u05d2\u05e2\u05d8\u05d9\u05e4\u05bc\u05d8 \u2713 \u2014 \u05d4\u05d0\u05dc\u05d8 "
    "\u05d0\u05b7 \u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 "
    "\u05e0\u05d0\u05db\u05d0\u05de\u05d0\u05dc";
inline constexpr const char* BAR_INSTANCE = "tovalen-overlay";

// Runs a command to its end, killed after `limit`; answers its exit status (-1 when it did not
// exit normally or was killed). The limit only keeps a broken run from hanging.
inline int run_bounded(const std::vector<std::string>& argv,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       const char* stdin_file = nullptr, const char* stdout_file = nullptr) {
  const pid_t pid = spawn(argv, stdin_file, stdout_file);
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// xdotool with its arguments, e.g. xdo({"keydown", "ctrl+alt+e"}).
inline int xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_bounded(args);
}

// Lets go of every key a dictation test may hold, under whatever layout is loaded.
inline void release_keys(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> keys = {"keyup", "e", "alt", "ctrl", "shift"};
  keys.insert(keys.end(), extra.begin(), extra.end());
  xdo(keys);
}

// Whether the recording bar's window is mapped on the screen.
inline bool bar_visible() {
  return run_bounded({"xdotool", "search", "--onlyvisible", "--classname", BAR_INSTANCE},
                     std::chrono::seconds(5), nullptr, "/dev/null") == 0;
}

// espeak-ng speaking `phrase`, with a little silence before and after, as a WAV file in `dir`.
inline std::string speech_wav(const TempDir& dir, const std::string& name,
                              const std::string& phrase) {
  const std::string raw = dir.file(name + ".raw.wav"), out = dir.file(name + ".wav");
  if (run_bounded({"espeak-ng", "-v", "en-us", "-s", "140", "-w", raw, phrase}) != 0 ||
      run_bounded({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", out, "pad", "0.2", "0.6"}) !=
          0)
    throw std::runtime_error("cannot make speech for \"" + phrase + "\"");
  return out;
}

// What the microphone hears: `wav` played into the virtual microphone, to its end.
inline bool play_into_microphone(const std::string& wav) {
  return run_bounded({"paplay", "-d", "micsink", wav}, std::chrono::seconds(120)) == 0;
}

// Keeps the virtual microphone delivering sound all the time, as a real one does. Its sink is a
// null sink, which renders in blocks of up to two seconds while no low-latency stream plays into
// it, and the first capture after the sound server started loses about a second: a capture that
// starts in either state gets its first audio late and has lost what came before. A silent
// low-latency stream into the sink and one capture to warm up make it behave.
class LiveMicrophone {
 public:
  LiveMicrophone()
      : child_({"pacat", "--playback", "-d", "micsink", "--latency-msec=20", "--raw",
                "--format=s16le", "--rate=16000", "--channels=1", "/dev/zero"}) {
    TempDir dir;
    const std::string out = dir.file("capture.raw");
    // Ready once a one-second capture holds (nearly) a second of audio: 32,000 bytes.
    for (int i = 0; i < 10 && !ready_; ++i) {
      run_bounded({"timeout", "1", "parec", "-d", "vmic", "--raw", "--format=s16le", "--rate=16000",
                   "--channels=1", "--latency-msec=10"},
                  std::chrono::seconds(5), nullptr, out.c_str());
      ready_ = read_file(out).value_or("").size() >= 28000;
    }
  }
  bool ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

// The window that owns the selection `name`, or 0.
inline Window selection_owner(const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const Window w = XGetSelectionOwner(d, XInternAtom(d, name, False));
  XCloseDisplay(d);
  return w;
}

inline Window clipboard_owner() {
  return selection_owner("CLIPBOARD");
}

// What another program reads from the clipboard for `target` (default: text), or none.
inline std::optional<std::string> clipboard_out(const std::string& target = "") {
  TempDir dir;
  const std::string out = dir.file("out");
  std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  if (run_bounded(argv, std::chrono::seconds(10), nullptr, out.c_str()) != 0) return std::nullopt;
  return read_file(out);
}

// The user's own clipboard content, held by xclip (as another program would) until it loses
// the selection or the object goes.
class UserClipboard {
 public:
  explicit UserClipboard(const std::string& data, const std::string& target = "")
      : in_(dir_.file("in")) {
    write_file(in_, data);
    std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    const Window before = clipboard_owner();
    child_ = std::make_unique<Child>(argv, in_.c_str(), "/dev/null");
    owned_ = eventually([&] {
      const Window now = clipboard_owner();
      return now != 0 && now != before;
    });
  }
  bool owned() const { return owned_; }

 private:
  TempDir dir_;
  std::string in_;
  std::unique_ptr<Child> child_;
  bool owned_ = false;
};

// A microphone that is either the real one or a scripted stand-in; the choice holds from the
// next opening on.
class SwitchableAudio : public AudioInput {
 public:
  void use_real() {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = nullptr;
  }
  void use(std::shared_ptr<AudioInput> audio) {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(audio);
  }
  std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) override {
    std::shared_ptr<AudioInput> audio;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!current_ && !real_) real_ = make_audio_input();
      audio = current_ ? current_ : real_;
    }
    return audio->open(sample_rate, channels, std::move(on_block));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<AudioInput> real_, current_;
};

class DictationRig {
 public:
  // `service` answers the transcriptions; `window` records the page pushes.
  // With `live_recognizer`, the server also runs the realtime service and a transcription
  // worker decoding with it, so that dictations go live; without, the live attempt fails at once
  // (no realtime service on the rig's server) and dictations take the upload road.
  explicit DictationRig(std::shared_ptr<backend::TranscribeService> service,
                        std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>(),
                        std::shared_ptr<backend::Recognizer> live_recognizer = nullptr)
      : service(std::move(service)), window(std::move(window)) {
    backend::attach_transcribe(server_, this->service);
    if (live_recognizer) {
      backend::RealtimeOptions ro;
      ro.apikey = TOVALEN_SUPABASE_ANON;
      ro.worker_key = backend::new_worker_key();
      ro.keep_received = test::KEEP_RECEIVED;
      realtime = std::make_shared<backend::RealtimeService>(ro);
      backend::attach_realtime(server_, realtime);
    }
    const std::uint16_t port = server_.start();
    if (live_recognizer) {
      backend::WorkerOptions wo;
      wo.port = port;
      wo.apikey = realtime->options().worker_key;
      wo.keep_records = true;
      worker = std::make_unique<backend::SttWorker>(wo, live_recognizer);
      worker->start();
      eventually([&] { return worker->joined(); });
    }

    // Signed in as an older version left it: a plain token, the shortcuts at their defaults.
    write_file(
        (app_dir_.path() + "/settings.json"),
        json_file_text(Json{
            {"account", {{"email", "e2e@example.com"}, {"name", "E2E"}, {"token", "e2e-token"}}}}));
    Platform p = make_platform();
    p.webview = nullptr;
    p.tray_icon = nullptr;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.audio_input = [a = audio] { return a; };
    api = new Api(std::move(p), AppPaths{app_dir_.path(), app_dir_.path()});
    api->window = this->window;
    api->tray = tray;
    api->site = "http://127.0.0.1:" + std::to_string(port);
    // Never another backend that happens to listen on the default address.
    api->cfg.set("supabase_url", api->site);
  }
  // Signed out first, so no dictation starts while the listener is being ended.
  ~DictationRig() {
    api->cfg.set("account", Json::object());
    wait_quiet();
    delete api;
    if (worker) worker->stop();
  }
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  // ---- page pushes and tray titles -------------------------------------------------------
  std::size_t push_mark() const { return window->scripts().size(); }
  std::size_t title_mark() const { return tray->titles().size(); }

  // (function, text) of the appStatus / appLast pushes from `mark` on, in order.
  std::vector<std::pair<std::string, std::string>> pushes(std::size_t mark = 0) const {
    return window->pushes(mark);
  }
  std::vector<std::string> statuses(std::size_t mark = 0) const {
    std::vector<std::string> out;
    for (auto& [fn, text] : pushes(mark))
      if (fn == "appStatus") out.push_back(text);
    return out;
  }
  bool has_status(std::size_t mark, const std::string& text) const {
    for (const std::string& s : statuses(mark))
      if (s == text) return true;
    return false;
  }
  std::vector<std::string> titles(std::size_t mark = 0) const {
    std::vector<std::string> all = tray->titles();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                    all.end());
  }

  // Waits until a status `text` has been pushed since `mark`.
  bool wait_status(std::size_t mark, const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return eventually([&] { return has_status(mark, text); }, limit);
  }
  // Waits until a dictation whose titles began at `mark` has ended (the bar hidden, the tray
  // title back) and its threads (interim transcription, clipboard restore) are done.
  bool wait_ended(std::size_t mark,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return eventually(
        [&] {
          const auto t = titles(mark);
          return !t.empty() && t.back() == IDLE_TITLE && !api->rec.on.load() &&
                 api->dictation.threads_running() == 0 && api->typist.restores_running() == 0;
        },
        limit);
  }
  // Waits until no dictation runs and no dictation thread is left.
  bool wait_quiet(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return eventually(
        [&] {
          return !api->rec.on.load() && api->dictation.threads_running() == 0 &&
                 api->typist.restores_running() == 0;
        },
        limit);
  }

  std::shared_ptr<backend::TranscribeService> service;
  std::shared_ptr<FakeWebView> window;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<SwitchableAudio> audio = std::make_shared<SwitchableAudio>();
  Api* api = nullptr;
  std::shared_ptr<backend::RealtimeService> realtime;  // with a live recognizer only
  std::unique_ptr<backend::SttWorker> worker;

 private:
  backend::HttpServer server_;
  TempDir app_dir_;
};

}  // namespace tovalen::testing
