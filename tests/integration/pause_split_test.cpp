// Where the general model's live decoding cuts a stream: after half a second of speech, at the
// thirtieth 10 ms frame of quiet in a row (after 5 s of speech the eighth, after 10 s the
// third), wherever the audio's pieces begin and end.
#include "backend/pause_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tovalen::backend {
namespace {

constexpr std::size_t RATE = 16000;

// Seconds of a tone at about the level speech is brought to (amplitude > 0), or of quiet.
struct Part {
  double seconds;
  double amplitude;
};

std::vector<std::int16_t> signal(const std::vector<Part>& parts) {
  std::vector<std::int16_t> out;
  for (const Part& p : parts) {
    const auto n = static_cast<std::size_t>(p.seconds * RATE);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(static_cast<std::int16_t>(
          p.amplitude * 32767.0 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / RATE)));
  }
  return out;
}

std::vector<std::size_t> cuts_of(const std::vector<std::int16_t>& s, std::size_t piece) {
  PauseSplit split;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < s.size(); at += piece) {
    const std::size_t n = std::min(piece, s.size() - at);
    for (std::size_t c : split.feed(std::span<const std::int16_t>(s).subspan(at, n)))
      cuts.push_back(at + c);
  }
  return cuts;
}

TEST(PauseSplit, CutsAfterSpeechAtTheEndOfAPauseLongEnough) {
  constexpr double LOUD = 0.2, HUSH = 0.005;  // speech; room noise well under a tenth of it
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"two sentences", {{1.0, LOUD}, {0.5, 0}, {1.0, LOUD}}, {16000 + 4800}},
      {"quiet noise is a pause", {{1.0, LOUD}, {0.5, HUSH}, {1.0, LOUD}}, {16000 + 4800}},
      {"a pause too short", {{1.0, LOUD}, {0.2, 0}, {1.0, LOUD}}, {}},
      {"too little speech before it", {{0.3, LOUD}, {1.0, 0}, {1.0, LOUD}}, {}},
      {"a long pause cuts once", {{1.0, LOUD}, {3.0, 0}, {1.0, LOUD}}, {16000 + 4800}},
      {"silence first, then speech and a pause", {{2.0, 0}, {1.0, LOUD}, {0.5, 0}}, {48000 + 4800}},
      {"three sentences",
       {{1.0, LOUD}, {0.4, 0}, {0.6, LOUD}, {0.4, 0}},
       {16000 + 4800, 32000 + 4800}},
      {"a gap between words ends no short stretch", {{4.0, LOUD}, {0.1, 0}, {1.0, LOUD}}, {}},
      {"a gap between words ends a long stretch",
       {{6.0, LOUD}, {0.1, 0}, {1.0, LOUD}},
       {6 * 16000 + 1280}},
      {"a dip ends a stretch of run-on speech",
       {{11.0, LOUD}, {0.04, 0}, {1.0, LOUD}},
       {11 * 16000 + 480}},
      {"a dip in a shorter stretch is no cut", {{6.0, LOUD}, {0.04, 0}, {1.0, LOUD}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = signal(c.parts);
    EXPECT_EQ(cuts_of(s, s.size()), c.want) << "all at once";
    EXPECT_EQ(cuts_of(s, 1600), c.want) << "in 0.1 s blocks";
    EXPECT_EQ(cuts_of(s, 37), c.want) << "in pieces that split frames";
  }
}

}  // namespace
}  // namespace tovalen::backend
