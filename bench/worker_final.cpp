// The transcription worker's final for a minute of speech: time from the stream's stop to its
// final, for 1 and 4 streams at once, without a grammar (the general model) and with one; and the
// final's transcript next to a whole-audio decode of the same speech (word errors against the
// text spoken). The audio reaches the worker at the pace a microphone gives it. Prints figures;
// never a pass/fail test.
//
//   build/bench/bench_worker_final [--quick] [--run-on]
//   (--quick: 15 s of speech in place of 60 s; --run-on: spoken without its punctuation, so with
//   no pause for breath, general model only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/grammar.h"
#include "backend/recognizer.h"
#include "backend/wav_read.h"
#include "bench/figures.h"
#include "bench/spoken_texts.h"
#include "platform/websocket_client.h"
#include "speech/audio.h"
#include "speech/stt_stream.h"
#include "tests/desktop/support/child_process.h"
#include "tests/support/live_backend.h"

using namespace tovalen;
using SteadyClock = std::chrono::steady_clock;
using tovalen::bench::Figures;

namespace {

constexpr int BLOCK_MS = 100;  // a microphone's block
constexpr std::size_t BLOCK_BYTES = 16000 * 2 * BLOCK_MS / 1000;

std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// espeak-ng speaking `text` as 16 kHz mono PCM16 bytes.
std::string speech_pcm(const test::TempDir& dir, const std::string& text) {
  const std::string txt = (dir / "text.txt").string(), raw = (dir / "raw.wav").string(),
                    wav = (dir / "speech.wav").string();
  std::ofstream(txt) << text;
  if (testing::run({"espeak-ng", "-v", "en-us", "-s", "140", "-w", raw, "-f", txt}) != 0 ||
      testing::run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.2", "0.6"}) !=
          0)
    throw std::runtime_error("espeak-ng or sox failed");
  auto samples = backend::pcm16_of_wav(read_all(wav));
  if (!samples) throw std::runtime_error("not a 16 kHz mono WAV");
  return {reinterpret_cast<const char*>(samples->data()), samples->size() * 2};
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(backend::normalize_phrase(text));
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Word errors (substitutions, insertions, deletions) of `got` against `want`, in percent.
double word_errors(const std::string& want, const std::string& got) {
  const auto a = words(want), b = words(got);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return a.empty() ? 0 : 100.0 * static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

std::span<const std::int16_t> samples_of(const std::string& pcm) {
  return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

// The whole recording brought to the upload road's level, as the worker's decode of it does.
std::string leveled(const std::string& pcm) {
  std::vector<float> f;
  for (std::int16_t v : samples_of(pcm)) f.push_back(static_cast<float>(v) / 32768.0f);
  return _pcm16_bytes(_normalize_level(f));
}

struct Final {
  std::mutex mu;
  std::string text;
  bool timed_out = false;
  SteadyClock::time_point at{};
  bool done = false;
};

// `n` streams fed `pcm` at a microphone's pace at once, then stopped together.
void run_streams(const std::shared_ptr<backend::Recognizer>& recognizer, const std::string& pcm,
                 const std::string& spoken, int n, const char* label) {
  test::LiveBackend live(recognizer);
  if (!live.ready) throw std::runtime_error("the worker did not join");
  std::vector<std::unique_ptr<Final>> finals;
  std::vector<std::unique_ptr<SttStream>> streams;
  for (int i = 0; i < n; ++i) {
    finals.push_back(std::make_unique<Final>());
    Final* f = finals.back().get();
    streams.push_back(std::make_unique<SttStream>(
        make_websocket_client(), "en", [](const std::string&) {},
        [f](const std::string& t, bool timed_out) {
          std::lock_guard<std::mutex> lock(f->mu);
          if (f->done) return;
          f->text = t;
          f->timed_out = timed_out;
          f->at = SteadyClock::now();
          f->done = true;
        },
        [](const std::string&) {}, live.base_url(), test::LIVE_KEY));
  }
  for (auto& s : streams)
    if (!s->start()) throw std::runtime_error("a stream did not start");
  const auto t0 = SteadyClock::now();
  for (std::size_t off = 0, k = 1; off < pcm.size(); off += BLOCK_BYTES, ++k) {
    for (auto& s : streams) s->feed(std::string_view(pcm).substr(off, BLOCK_BYTES));
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(BLOCK_MS) * k);
  }
  const auto stopped = SteadyClock::now();
  for (auto& s : streams) s->stop();
  for (auto& s : streams) s->join();
  Figures fig;
  std::string text;
  int late = 0;
  for (auto& f : finals) {
    std::lock_guard<std::mutex> lock(f->mu);
    if (!f->done || f->timed_out) {
      ++late;
      continue;
    }
    fig.v.push_back(std::chrono::duration<double, std::milli>(f->at - stopped).count());
    text = f->text;
  }
  char what[96];
  std::snprintf(what, sizeof what, "%s, %d stream%s: stop -> final", label, n, n > 1 ? "s" : "");
  fig.print(what, 44);
  if (late) std::printf("    %d stream(s) without a final in the client's time\n", late);
  std::printf("    live final   (%5.1f%% word errors): %s\n", word_errors(spoken, text),
              text.c_str());
  const auto [decode_s, audio_s] = live.worker->decoding();
  if (audio_s > 0)
    std::printf("    worker decoding time %.2f s per second of streamed audio\n",
                decode_s / audio_s);
}

void run_case(const std::string& pcm, const std::string& spoken, bool grammar) {
  const char* label = grammar ? "grammar" : "no grammar";
  auto recognizer = std::make_shared<backend::Recognizer>(
      grammar ? std::vector<std::string>{backend::normalize_phrase(spoken)}
              : std::vector<std::string>{});
  const auto t0 = SteadyClock::now();
  const std::string whole = recognizer->recognize(samples_of(leveled(pcm)));
  const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
  std::printf("%s: whole-audio decode of %.1f s took %.0f ms\n", label,
              static_cast<double>(pcm.size()) / 32000.0, ms);
  std::printf("    whole decode (%5.1f%% word errors): %s\n", word_errors(spoken, whole),
              whole.c_str());
  for (int n : {1, 4}) run_streams(recognizer, pcm, spoken, n, label);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool quick = false, run_on = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    run_on = run_on || std::strcmp(argv[i], "--run-on") == 0;
  }
  backend::backend_log_mute(true);
  test::TempDir dir;
  std::string spoken = quick ? bench::QUARTER_MINUTE : bench::MINUTE;
  if (run_on) std::erase_if(spoken, [](char c) { return c == '.' || c == ','; });
  const std::string pcm = speech_pcm(dir, spoken);
  std::printf("speech: %.1f s, fed in %d ms blocks at the microphone's pace\n",
              static_cast<double>(pcm.size()) / 32000.0, BLOCK_MS);
  run_case(pcm, spoken, false);
  if (!run_on) run_case(pcm, spoken, true);
  return 0;
}
