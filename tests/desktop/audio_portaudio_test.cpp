// The PortAudio microphone under the desktop environment's PulseAudio: its virtual
// microphone hears what is played into "micsink"; without a sound server opening fails
// with a clear error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_input.h"
#include "tests/desktop/support/child_process.h"

namespace tovalen {
namespace {

using testing::Child;
using testing::eventually;
using testing::run;
using testing::TempDir;

constexpr int SAMPLE_RATE = 16000;

struct Capture {
  std::mutex mu;
  std::vector<float> samples;
  std::atomic<std::size_t> blocks{0};
  float peak() {
    std::lock_guard lock(mu);
    float p = 0;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
  }
};

TEST(AudioPortAudio, DefaultInputHearsWhatIsPlayedIntoTheMicrophone) {
  TempDir dir;
  std::string wav = dir.file("speech.wav");
  ASSERT_EQ(run({"espeak-ng", "-w", wav, "hello world, this is the microphone test"}), 0);

  Capture cap;
  auto audio = make_audio_input();
  auto stream = audio->open(SAMPLE_RATE, 1, [&](const float* s, std::size_t n) {
    std::lock_guard lock(cap.mu);
    cap.samples.insert(cap.samples.end(), s, s + n);
    ++cap.blocks;
  });
  stream->start();
  // Silence first: nothing plays yet.
  ASSERT_TRUE(eventually([&] { return cap.blocks > 5; }));
  EXPECT_LT(cap.peak(), 0.01f);
  {
    Child player({"paplay", "-d", "micsink", wav});
    EXPECT_TRUE(eventually([&] { return cap.peak() > 0.1f; })) << "peak " << cap.peak();
  }
  stream->stop();
  std::size_t after_stop = cap.blocks;
  stream->stop();  // stopping twice is harmless
  stream->close();
  stream->close();
  EXPECT_EQ(cap.blocks, after_stop) << "no block after stop";
  EXPECT_THROW(stream->start(), AudioError);

  // A second stream of the same facility works too.
  std::atomic<std::size_t> again{0};
  auto second = audio->open(SAMPLE_RATE, 1, [&](const float*, std::size_t n) { again += n; });
  second->start();
  EXPECT_TRUE(eventually([&] { return again > 0; }));
  second->close();
}

// Blocks are 20 ms, and a stop right after the sound ends still delivers all of it: the last
// blocks are in the sound server's and PortAudio's buffers when the stop comes, the more so
// when the audio thread runs late, as on a loaded machine (here each loud block takes 40 ms).
TEST(AudioPortAudio, BlocksOfTwentyMillisecondsAndAStopThatDeliversWhatCameBefore) {
  TempDir dir;
  // Half a second of silence, then a tone that ends the file.
  const std::string wav = dir.file("tone.wav");
  ASSERT_EQ(run({"sox", "-n", "-r", "16000", "-c", "1", wav, "synth", "0.5", "sine", "0", "vol",
                 "0", ":", "synth", "0.1", "sine", "1000"}),
            0);
  Capture cap;
  std::mutex sizes_mu;
  std::vector<std::size_t> sizes;
  auto audio = make_audio_input();
  auto stream = audio->open(SAMPLE_RATE, 1, [&](const float* s, std::size_t n) {
    {
      std::lock_guard lock(sizes_mu);
      sizes.push_back(n);
    }
    bool loud_block = false;
    {
      std::lock_guard lock(cap.mu);
      cap.samples.insert(cap.samples.end(), s, s + n);
      for (std::size_t i = 0; i < n; ++i) loud_block = loud_block || std::fabs(s[i]) > 0.1f;
    }
    if (loud_block) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  });
  stream->start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(sizes_mu);
    return sizes.size() > 5;
  }));
  ASSERT_LT(cap.peak(), 0.01f);
  ASSERT_EQ(run({"paplay", "-d", "micsink", wav}), 0);
  stream->stop();
  // A tenth of a second of a full sine: about 1,490 samples above 0.1.
  std::size_t loud = 0;
  {
    std::lock_guard lock(cap.mu);
    for (float v : cap.samples) loud += std::fabs(v) > 0.1f;
  }
  EXPECT_GE(loud, 1400u) << "the end of the tone played before the stop is missing";
  stream->close();
  std::lock_guard lock(sizes_mu);
  for (std::size_t n : sizes) ASSERT_EQ(n, 320u);
}

// Opens the microphone in a program of its own with `env` added and answers its error text
// (or "opened"). A child of its own, not a fork: a sound-server client does not work again
// in a forked child.
std::string open_in_child(const std::vector<std::string>& env) {
  TempDir dir;
  std::string out = dir.file("out.txt");
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(std::string(TOVALEN_BINARY_DIR) + "/tests/audio_open_probe");
  if (run(argv, nullptr, out.c_str()) != 0) return "probe did not run";
  return testing::read_file(out).value_or("");
}

TEST(AudioPortAudio, WithoutSoundServerOrDevicesOpeningFailsClearly) {
  TempDir dir;
  // A default device that names a sound card the machine does not have.
  testing::write_file(dir.file(".asoundrc"), "pcm.!default { type hw card 97 }\n");
  std::string err = open_in_child({"PULSE_SERVER=unix:" + dir.file("no-such-socket")});
  EXPECT_EQ(err, "no microphone found (no default input device)");
  err = open_in_child({"HOME=" + dir.path(), "PULSE_SERVER=unix:" + dir.file("no-such-socket")});
  EXPECT_TRUE(err == "no microphone found (no default input device)" ||
              err.rfind("Pa_OpenStream: ", 0) == 0)
      << err;
  // The same facility in this process still opens: the failures were the children's.
  EXPECT_EQ(open_in_child({}), "opened");
}

}  // namespace
}  // namespace tovalen
