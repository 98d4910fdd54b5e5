// The PortAudio microphone under the desktop environment's PulseAudio: its virtual
// microphone hears what is played into "micsink"; without a sound server opening fails
// with a clear error.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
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
