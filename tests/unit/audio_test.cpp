/*
 * Checks the steps that turn recorded float blocks into a WAV file of 16-bit mono sound at 16,000
 * samples a second: joining, levelling, conversion to PCM and the header. Each step is called
 * directly, and the WAV test ties the last two together by requiring the body to equal the PCM
 * bytes of the same samples. The expected bytes are put together by small helpers here, apart from
 * the code under test. Joining and levelling refuse empty input, while an empty WAV is valid.
 */
#include "speech/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovalen {
namespace {

using Blocks = std::vector<std::shared_ptr<const std::vector<float>>>;

std::shared_ptr<const std::vector<float>> block(std::vector<float> v) {
  return std::make_shared<const std::vector<float>>(std::move(v));
}

// An empty block among others adds nothing, but a list with no blocks at all is an error.
TEST(JoinFrames, ConcatenatesInListOrder) {
  const Blocks blocks{block({0.1f, 0.2f}), block({}), block({-0.3f})};
  EXPECT_EQ(_join_frames(blocks), (std::vector<float>{0.1f, 0.2f, -0.3f}));
  EXPECT_THROW(_join_frames({}), std::invalid_argument);
}

// The gain is 0.15 / RMS, held down so that the peak stays at 0.97 or below. A constant 0.01 is
// raised 15 times and a constant 0.5 is multiplied by 0.3. The spike has an RMS of about 0.0079,
// which would ask for a gain of about 19, so the peak limit decides and it ends at 0.97.
TEST(NormalizeLevel, Cases) {
  std::vector<float> spike(16000, 0.0f);
  spike[1234] = 1.0f;
  std::vector<float> quiet(100, 0.0f);
  quiet[3] = 0.0009f;  // RMS 0.00009: near-silence
  std::vector<float> mixed{0.2f, -0.1f, 0.05f, -0.4f};

  struct Case {
    const char* what;
    std::vector<float> in;
    std::vector<float> want;
  } cases[] = {
      {"quiet constant is raised to RMS 0.15", std::vector<float>(800, 0.01f),
       std::vector<float>(800, 0.15f)},
      {"loud constant is turned down", std::vector<float>(800, 0.5f),
       std::vector<float>(800, 0.15f)},
      {"negative constant keeps its sign", std::vector<float>(10, -0.5f),
       std::vector<float>(10, -0.15f)},
      {"peak limit wins for a single spike", spike,
       [&] {
         auto w = std::vector<float>(16000, 0.0f);
         w[1234] = 0.97f;
         return w;
       }()},
      {"all zeros unchanged", std::vector<float>(50, 0.0f), std::vector<float>(50, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> got = _normalize_level(c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], c.want[i], 1e-6) << i;
  }

  // Near-silence comes back sample for sample.
  EXPECT_EQ(_normalize_level(quiet), quiet);
  const std::vector<float> tiny{0.00005f, -0.00005f, 0.00001f};
  EXPECT_EQ(_normalize_level(tiny), tiny);

  // One gain for the whole signal: the ratios between samples stay.
  const std::vector<float> got = _normalize_level(mixed);
  // Dividing by the first sample needs it to be nonzero; it is 0.2 before the gain.
  for (std::size_t i = 1; i < mixed.size(); ++i)
    EXPECT_NEAR(got[i] / got[0], mixed[i] / mixed[0], 1e-5);

  EXPECT_THROW(_normalize_level({}), std::invalid_argument);
}

// Puts the low byte first, then reads the 16 bits as signed: 01 80 is 0x8001, which is -32767. A
// last odd byte would be skipped, so the test checks the size separately.
std::vector<int> pcm_values(const std::string& bytes) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    const auto hi = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
  }
  return out;
}

// Samples are clipped to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and so
// 16383, -0.5 gives -16383, and 0.99999 gives 32766. Both ends are symmetric, so -1 is -32767 and
// not -32768. NaN has no integer value in C++ and must come out as 0.
TEST(Pcm16Bytes, ClipScaleTruncate) {
  const std::vector<float> in{1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.5f, 0.0f, 0.99999f, NAN};
  const std::string bytes = _pcm16_bytes(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  EXPECT_EQ(pcm_values(bytes),
            (std::vector<int>{32767, -32767, 32767, -32767, 16383, -16383, 0, 32766, 0}));
  // Little-endian on the wire: 32767 is FF 7F, -32767 is 01 80.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xff\x7f\x01\x80", 4));
}

// Shifting makes the byte order independent of the machine: 32036 is 0x7D24 and gives 24 7D 00 00.
std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The chunk size leaves out the first 8 of the 44 header bytes, hence 36 plus the data. The 32000
// is the byte rate, 16,000 samples of 2 bytes. The short fields are given with a length because
// they contain zero bytes.
std::string header(std::uint32_t data_size) {
  return "RIFF" + le32(36 + data_size) + "WAVE" + "fmt " + le32(16) +
         std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
         std::string("\x02\x00\x10\x00", 4) + "data" + le32(data_size);
}

TEST(WavBytes, HeaderByteByByte) {
  // No samples: the header alone, data size 0 and chunk size 36.
  const std::string empty = _wav_bytes({});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty, header(0));
  EXPECT_EQ(empty.substr(4, 4), std::string("\x24\x00\x00\x00", 4));

  // One second: 32,000 data bytes, 32,044 in all, chunk size 32,036.
  std::vector<float> second(16000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = std::sin(0.01f * i) * 0.5f;
  const std::string wav = _wav_bytes(second);
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(0, 44), header(32000));
  EXPECT_EQ(wav.substr(4, 4), le32(32036));
  EXPECT_EQ(wav.substr(44), _pcm16_bytes(second));
}

}  // namespace
}  // namespace tovalen
