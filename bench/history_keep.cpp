// What keeping a dictation's audio costs between the key's release and the text in the field:
// the WAV and its record written whole into the history folder before the upload (10 s of
// audio). The WAV itself is made once either way on the upload road; the live road makes it
// only to keep it, from the captured blocks, before it waits for the stream's final. Prints
// figures; never a pass/fail test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "history/history_store.h"
#include "speech/audio.h"

using namespace tovalen;
namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 40;
constexpr double SECONDS = 10.0;
constexpr std::size_t BLOCK = 320;  // the microphone's 20 ms blocks

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::vector<float> signal(static_cast<std::size_t>(SAMPLE_RATE * SECONDS));
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
  const std::string wav = _wav_bytes(signal);

  std::random_device rd;
  const fs::path dir =
      fs::temp_directory_path() / ("tovalen-bench-history-" + std::to_string(rd()));
  HistoryStore store(dir / "history");
  std::vector<std::shared_ptr<const std::vector<float>>> blocks;
  for (std::size_t at = 0; at < signal.size(); at += BLOCK)
    blocks.push_back(std::make_shared<const std::vector<float>>(
        signal.begin() + static_cast<std::ptrdiff_t>(at),
        signal.begin() + static_cast<std::ptrdiff_t>(std::min(at + BLOCK, signal.size()))));
  std::vector<double> keep, land, live;
  for (int i = 0; i < RUNS; ++i) {
    const std::int64_t now = 1766280000000 + i;
    auto t0 = std::chrono::steady_clock::now();
    const std::string id = store.begin("yi", now, SECONDS, wav, now);
    keep.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    store.landed(id, "a typed text", now);
    land.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    const std::string live_wav = _wav_bytes(_normalize_level(_join_frames(blocks)));
    const std::string live_id = store.begin("yi", now + RUNS, SECONDS, live_wav, now);
    live.push_back(ms_since(t0));
    store.landed(live_id, "a streamed text", now);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-44s median %.2f ms  p90 %.2f ms  max %.2f ms\n", what, v[v.size() / 2],
                v[v.size() * 9 / 10], v.back());
  };
  std::printf("history: %d runs, %.0f s of audio (%zu bytes of WAV)\n", RUNS, SECONDS, wav.size());
  report("kept before the upload (release -> text)", keep);
  report("record updated after typing (not on the path)", land);
  report("live road: WAV made and kept (release -> text)", live);
  return 0;
}
