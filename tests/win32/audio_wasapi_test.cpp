// WASAPI capture of the private desktop's virtual microphone under Wine (its PulseAudio driver
// sees the desktop's sound server): silence at first, then the tone played into "micsink", in
// 20 ms blocks of 16 kHz mono float, and nothing after stop.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "tests/support/eventually.h"

namespace tovalen {
namespace {

using test::eventually;

constexpr int SAMPLE_RATE = 16000;
constexpr std::size_t BLOCK = 320;  // 20 ms

struct Capture {
  std::mutex mu;
  std::vector<float> samples;
  std::vector<std::size_t> sizes;
  float peak() {
    std::lock_guard lock(mu);
    float p = 0;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
  }
  std::size_t blocks() {
    std::lock_guard lock(mu);
    return sizes.size();
  }
};

// Plays a 440 Hz tone into the virtual microphone with the desktop's own player; Wine starts
// Unix programs through CreateProcessW. Paths are the Unix ones, as the player reads them.
class TonePlayer {
 public:
  TonePlayer() {
    const std::string unix_path =
        "/tmp/tovalen-wasapi-" + std::to_string(GetCurrentProcessId()) + ".raw";
    file_ = "Z:" + unix_path;
    std::replace(file_.begin(), file_.end(), '/', '\\');
    std::ofstream out(file_, std::ios::binary);
    for (int i = 0; i < SAMPLE_RATE * 4; ++i) {
      float s = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / SAMPLE_RATE));
      out.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
    out.close();
    std::wstring cmd =
        L"/usr/bin/paplay --raw --format=float32le --rate=16000 --channels=1 -d micsink " +
        std::wstring(unix_path.begin(), unix_path.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi_);
  }
  ~TonePlayer() {
    if (started_) {
      TerminateProcess(pi_.hProcess, 0);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    DeleteFileA(file_.c_str());
  }
  bool started() const { return started_; }

 private:
  std::string file_;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

TEST(WasapiCapture, HearsWhatIsPlayedIntoTheVirtualMicrophone) {
  Capture cap;
  auto audio = make_audio_input();
  auto stream = audio->open(SAMPLE_RATE, 1, [&](const float* s, std::size_t n) {
    std::lock_guard lock(cap.mu);
    cap.samples.insert(cap.samples.end(), s, s + n);
    cap.sizes.push_back(n);
  });
  stream->start();
  ASSERT_TRUE(eventually([&] { return cap.blocks() > 5; }));
  EXPECT_LT(cap.peak(), 0.01f) << "silence before anything plays";
  {
    TonePlayer tone;
    ASSERT_TRUE(tone.started());
    EXPECT_TRUE(eventually([&] { return cap.peak() > 0.1f; })) << "peak " << cap.peak();
  }
  stream->stop();
  const std::size_t after_stop = cap.blocks();
  {
    std::lock_guard lock(cap.mu);
    // Every block but the last one, which holds what was left when stop was asked, is 20 ms.
    for (std::size_t i = 0; i + 1 < cap.sizes.size(); ++i) ASSERT_EQ(cap.sizes[i], BLOCK) << i;
    EXPECT_LE(cap.sizes.back(), BLOCK);
  }
  stream->stop();  // stopping twice is harmless
  stream->close();
  stream->close();
  EXPECT_EQ(cap.blocks(), after_stop) << "no block after stop";
  EXPECT_THROW(stream->start(), AudioError);

  // A second stream of the same facility works too, and can start again after a stop.
  std::atomic<std::size_t> again{0};
  auto second = audio->open(SAMPLE_RATE, 1, [&](const float*, std::size_t n) { again += n; });
  second->start();
  EXPECT_TRUE(eventually([&] { return again > 0; }));
  second->stop();
  const std::size_t stopped_at = again;
  second->start();
  EXPECT_TRUE(eventually([&] { return again > stopped_at; }));
  second->close();
}

// scripts/test-windows runs this one alone in a process whose sound server does not exist
// (Wine's PulseAudio driver reads the server from the process's Unix environment at start).
TEST(WasapiNoSoundServer, OpeningFailsClearly) {
  if (!std::getenv("TOVALEN_TEST_NO_SOUND_SERVER"))
    GTEST_SKIP() << "needs a process started without a sound server";
  try {
    make_audio_input()->open(SAMPLE_RATE, 1, [](const float*, std::size_t) {});
    ADD_FAILURE() << "opened without a sound server";
  } catch (const AudioError& e) {
    EXPECT_STREQ(e.what(), "no microphone found (no default input device)");
  }
}

TEST(WasapiCapture, RefusesFormatsItCannotAsk) {
  auto audio = make_audio_input();
  EXPECT_THROW(audio->open(0, 1, [](const float*, std::size_t) {}), AudioError);
  EXPECT_THROW(audio->open(SAMPLE_RATE, 0, [](const float*, std::size_t) {}), AudioError);
}

}  // namespace
}  // namespace tovalen
