// The microphone into the recording record, and the record's hand-over between the pump and the
// stop.
#include "dictation/recorder.h"

#include <exception>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "platform/audio_input.h"
#include "speech/audio.h"
#include "speech/stt_stream.h"  // the record's stream ends with it

namespace tovalen {

Recorder::Recorder(std::function<AudioInput&()> audio_input, Clock& clock)
    : audio_input_(std::move(audio_input)), clock_(clock) {}

Recorder::~Recorder() = default;

std::uint64_t Recorder::begin() {
  std::lock_guard<std::mutex> lock(rec.mu);
  rec.frames = {};
  rec.stt.reset();
  rec.fed = 0;
  const std::uint64_t dictation = ++rec.dictation;
  rec.capture = dictation;
  return dictation;
}

void Recorder::open(std::uint64_t dictation) {
  rec.on = true;
  // The audio thread only copies the block and appends it; everything else happens elsewhere.
  // Blocks are kept until the stop has stopped the stream, not only while `on` holds: the last
  // ones arrive after the release, and they carry the last word.
  auto cb = [this, dictation](const float* samples, std::size_t count) {
    auto block = std::make_shared<const Block>(samples, samples + count);
    std::lock_guard<std::mutex> lock(rec.mu);
    if (rec.capture == dictation) rec.frames.push_back(std::move(block));
  };
  rec.stream = audio_input_().open(SAMPLE_RATE, 1, cb);
  try {
    rec.stream->start();
  } catch (...) {
    std::unique_ptr<AudioStream> failed = std::move(rec.stream);
    try {
      failed->close();
    } catch (...) {
    }
    throw;
  }
}

void Recorder::end_capture() {
  // A failure only goes to the log: the blocks captured so far are the user's words and are
  // transcribed all the same.
  if (std::unique_ptr<AudioStream> stream = std::move(rec.stream)) {
    for (auto [step, what] :
         {std::pair{&AudioStream::stop, "stop"}, {&AudioStream::close, "close"}}) {
      try {
        ((*stream).*step)();
      } catch (const std::exception& e) {
        log(std::string("microphone: ") + what + " failed: " + e.what());
      } catch (...) {
        log(std::string("microphone: ") + what + " failed");
      }
    }
  }
  // Whatever the stream still delivers now (it failed to stop) is not this dictation's.
  std::lock_guard<std::mutex> lock(rec.mu);
  rec.capture = 0;
  rec.cv.notify_all();  // the pump feeds the last blocks now
}

bool Recorder::records(std::uint64_t dictation) {
  if (!rec.on.load()) return false;
  std::lock_guard<std::mutex> lock(rec.mu);
  return rec.dictation == dictation;
}

bool Recorder::capture_open(std::uint64_t dictation) {
  std::lock_guard<std::mutex> lock(rec.mu);
  return rec.capture == dictation;
}

bool Recorder::frames_of(std::uint64_t dictation, std::vector<BlockPtr>& out, std::size_t from) {
  std::lock_guard<std::mutex> lock(rec.mu);
  if (rec.dictation != dictation) return false;
  out.assign(rec.frames.begin() + static_cast<std::ptrdiff_t>(from), rec.frames.end());
  return true;
}

bool Recorder::mark_fed(std::uint64_t dictation, std::size_t fed) {
  std::lock_guard<std::mutex> lock(rec.mu);
  if (rec.dictation != dictation) return false;
  rec.fed = fed;
  rec.cv.notify_all();
  return true;
}

bool Recorder::attach(std::uint64_t dictation, std::shared_ptr<SttStream> stt) {
  std::lock_guard<std::mutex> lock(rec.mu);
  if (!rec.on.load() || rec.dictation != dictation) return false;
  rec.stt = std::move(stt);
  return true;
}

void Recorder::pause_while_capturing(std::uint64_t dictation, double seconds) {
  std::unique_lock<std::mutex> lock(rec.mu);
  clock_.wait_for(lock, rec.cv, seconds, [&] { return rec.capture != dictation; });
}

void Recorder::wait_fed(double seconds) {
  std::unique_lock<std::mutex> lock(rec.mu);
  const std::size_t total = rec.frames.size();
  clock_.wait_for(lock, rec.cv, seconds, [&] { return rec.fed >= total; });
}

}  // namespace tovalen
