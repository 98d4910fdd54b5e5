// Time from the release of the shortcut to the text in a real GTK field of another program, for
// the same spoken words on the live road (realtime service and its worker) and on the upload
// road (no realtime service reachable), side by side, over a table of lengths of speech; and the
// worker's decoding time per second of audio. Prints figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with a microphone; run it as
//   scripts/desktop-env -- build/bench/bench_live_vs_upload [--general] [--quick]
// With a grammar of the spoken texts (the default) both roads answer those texts exactly; with
// --general both use the general model, as the backend does without a grammar. --quick leaves
// out the minute of speech. Below each road's figures, the median of each step from the release to
// the text (what the microphone, the stream's client, the worker and the typing each took).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/grammar.h"
#include "backend/recognizer.h"
#include "backend/stt_worker.h"
#include "backend/transcribe_service.h"
#include "bench/figures.h"
#include "bench/spoken_texts.h"
#include "platform/audio_input.h"
#include "platform/websocket_client.h"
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
    {"12 s", 4, bench::TWELVE_SECONDS},
    {"60 s", 2, bench::MINUTE},
};

constexpr auto TEXT_LIMIT = std::chrono::seconds(120);

// When each traced event of the current run last happened.
class Trace {
 public:
  void mark(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    at_[what] = SteadyClock::now();
  }
  void mark(const std::string& what, SteadyClock::time_point t) {
    std::lock_guard<std::mutex> lock(mu_);
    at_[what] = t;
  }
  void mark_first(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    at_.try_emplace(what, SteadyClock::now());
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    at_.clear();
  }
  std::optional<SteadyClock::time_point> at(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = at_.find(what);
    if (it == at_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, SteadyClock::time_point> at_;
};

bool has_event(const std::string& frame, const char* event) {
  return frame.find(std::string("\"event\":\"") + event + "\"") != std::string::npos;
}

// The stream's connection, with the times its chunks and its end go out and its final comes in.
class TracedWebSocket : public WebSocket {
 public:
  TracedWebSocket(std::unique_ptr<WebSocket> ws, Trace& trace)
      : ws_(std::move(ws)), trace_(trace) {}
  void send(const std::string& text) override {
    const bool end = has_event(text, "end");
    // The tail: a chunk sent once the stop has begun.
    if (has_event(text, "chunk") && trace_.at("mic stop")) trace_.mark("tail sent");
    if (end) trace_.mark("end sent");
    ws_->send(text);
    if (end) trace_.mark("end written");
  }
  WebSocketReceived receive(std::chrono::milliseconds wait) override {
    WebSocketReceived got = ws_->receive(wait);
    if (got.kind == WebSocketReceived::Kind::message && has_event(got.text, "final"))
      trace_.mark_first("final read");
    return got;
  }
  void wake() override { ws_->wake(); }
  void close() override { ws_->close(); }

 private:
  std::unique_ptr<WebSocket> ws_;
  Trace& trace_;
};

class TracedWebSocketClient : public WebSocketClient {
 public:
  explicit TracedWebSocketClient(Trace& trace) : trace_(trace) {}
  std::unique_ptr<WebSocket> open(const std::string& url,
                                  const WebSocketOptions& options) override {
    return std::make_unique<TracedWebSocket>(real_->open(url, options), trace_);
  }

 private:
  std::shared_ptr<WebSocketClient> real_ = make_websocket_client();
  Trace& trace_;
};

// The microphone, with the times its stop is asked for and has delivered the last blocks.
class TracedAudioStream : public AudioStream {
 public:
  TracedAudioStream(std::unique_ptr<AudioStream> s, Trace& trace)
      : s_(std::move(s)), trace_(trace) {}
  void start() override { s_->start(); }
  void stop() override {
    trace_.mark("mic stop");
    s_->stop();
    trace_.mark("mic drained");
  }
  void close() override {
    s_->close();
    trace_.mark("mic closed");
  }

 private:
  std::unique_ptr<AudioStream> s_;
  Trace& trace_;
};

class TracedAudio : public AudioInput {
 public:
  explicit TracedAudio(Trace& trace) : trace_(trace) {}
  std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) override {
    return std::make_unique<TracedAudioStream>(
        real_->open(sample_rate, channels, std::move(on_block)), trace_);
  }

 private:
  std::shared_ptr<AudioInput> real_ = make_audio_input();
  Trace& trace_;
};

// The steps of one road, each from the event before it, in the order they happen.
struct Steps {
  std::vector<std::pair<std::string, std::string>> spans;  // (from, to) event names
  std::map<std::string, Figures> figures;

  void add(const Trace& t) {
    for (const auto& [from, to] : spans) {
      const auto a = t.at(from), b = t.at(to);
      if (a && b)
        figures[from + " -> " + to].v.push_back(
            std::chrono::duration<double, std::milli>(*b - *a).count());
    }
  }
  void print() {
    for (const auto& [from, to] : spans)
      figures[from + " -> " + to].print(("  " + from + " -> " + to).c_str(), 44);
  }
};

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
  Trace trace;
  TempDir dir;
  std::vector<std::string> phrases;
  for (const Length& l : LENGTHS) phrases.push_back(backend::normalize_phrase(l.text));
  auto recognizer =
      std::make_shared<backend::Recognizer>(general ? std::vector<std::string>{} : phrases);
  auto service = std::make_shared<backend::TranscribeService>(recognizer);
  DictationRig rig(service, std::make_shared<FakeWebView>(), recognizer);
  rig.audio->use(std::make_shared<TracedAudio>(trace));
  rig.api->platform.websocket_client = [&trace] {
    return std::make_shared<TracedWebSocketClient>(trace);
  };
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
    Steps live_steps{{{"release", "mic stop"},
                      {"mic stop", "mic drained"},
                      {"mic drained", "mic closed"},
                      {"mic closed", "tail sent"},
                      {"tail sent", "end sent"},
                      {"end sent", "end written"},
                      {"end written", "worker end"},
                      {"worker last chunk", "worker end"},
                      {"worker end", "worker decoded"},
                      {"worker decoded", "worker final"},
                      {"worker final", "final read"},
                      {"final read", "text"}},
                     {}};
    Steps upload_steps{
        {{"release", "mic stop"}, {"mic stop", "mic drained"}, {"mic drained", "text"}}, {}};
    // "release" is when xdo, which sent the key's release, has ended: the program may have seen
    // the release a moment before, so the first step can come out below zero.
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
      trace.clear();
      xdo({"keyup", "e"});
      const auto released = SteadyClock::now();
      trace.mark("release", released);
      xdo({"keyup", "alt", "ctrl"});
      // Nothing is typed while the shortcut is held: the first change is the landed text,
      // pasted whole.
      bool typed = false;
      for (const auto end = SteadyClock::now() + TEXT_LIMIT; !typed && SteadyClock::now() < end;) {
        typed = field.text() != before;
        if (!typed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const auto landed = SteadyClock::now();
      trace.mark("text", landed);
      const double ms = std::chrono::duration<double, std::milli>(landed - released).count();
      const std::string got = field.text();
      const bool right = general || got == before + phrases[k];
      if (!typed || !rig.wait_ended(tmark) || !right) {
        std::fprintf(stderr, "%s run %d (%s): the text did not land (field \"%s\")\n", len.name, r,
                     on_live ? "live" : "upload", got.c_str());
        return 1;
      }
      (on_live ? live : upload).v.push_back(ms);
      if (on_live) {
        // The worker's side of the last stream, by its topic in the end frame the client sent.
        const auto records = rig.realtime->received();
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
          if (!has_event(it->second, "end")) continue;
          const Json f = parse_json(it->second);
          const std::string topic = f.value("topic", "");
          const std::string sid = topic.substr(topic.find("stt-") + 4);
          if (const auto rec = rig.worker->stream(sid)) {
            trace.mark("worker last chunk", rec->last_chunk_at);
            trace.mark("worker end", rec->end_at);
            trace.mark("worker decoded", rec->decoded_at);
            trace.mark("worker final", rec->final_at);
          }
          break;
        }
        live_steps.add(trace);
      } else {
        upload_steps.add(trace);
      }
    }
    std::printf(" %s of speech (%.1f s of audio), %d runs per road\n", len.name,
                seconds_of_wav(wav), len.runs);
    live.print("live road");
    live_steps.print();
    upload.print("upload road");
    upload_steps.print();
    std::fflush(stdout);
  }
  const auto [decode_s, audio_s] = rig.worker->decoding();
  std::printf("  worker decoding: %.1f ms per second of audio (%.1f s of audio, %.1f s decoding)\n",
              audio_s > 0 ? 1000.0 * decode_s / audio_s : 0.0, audio_s, decode_s);
  return 0;
}
