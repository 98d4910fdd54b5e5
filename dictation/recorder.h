#pragma once
// The recording record and the microphone: each dictation's capture into the record, its end at
// the stop, and the hand-over of the blocks between the live stream's pump and the stop. Built
// from the microphone (reached on first use) and the clock of its waits.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tovalen {

class AudioInput;
class AudioStream;
class Clock;
class SttStream;

// One captured block: mono float samples, never changed once stored.
using Block = std::vector<float>;
using BlockPtr = std::shared_ptr<const Block>;

// The recording record, reused by every dictation.
struct Recording {
  std::atomic<bool> on{false};
  std::mutex mu;  // guards frames, stt, fed, dictation, capture
  // Notified under mu when `fed` grows and when the capture closes: the pump and the stop's
  // hand-over wait on it instead of looking again a period later.
  std::condition_variable cv;
  std::vector<BlockPtr> frames;         // the current dictation's audio, in capture order
  std::unique_ptr<AudioStream> stream;  // listener thread only
  std::shared_ptr<SttStream> stt;       // the live stream serving this dictation, when one does
  std::size_t fed = 0;                  // blocks handed to the live stream
  // Number of the current dictation; threads act for theirs only. Written under mu, readable
  // without it (typing tests it under the typing lock alone).
  std::atomic<std::uint64_t> dictation{0};
  // The dictation whose microphone may still append: its blocks keep coming after `on` went
  // false until its stream has stopped, and they are audio captured before the stop.
  std::uint64_t capture = 0;
};

class Recorder {
 public:
  Recorder(std::function<AudioInput&()> audio_input, Clock& clock);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Recording rec;

  // A new dictation in the record: no audio, no live stream, its microphone's blocks welcome.
  // Answers its number.
  std::uint64_t begin();
  // Sets `on` and runs the microphone for dictation `dictation`. A stream that fails to start is
  // closed, and the failure passed on.
  void open(std::uint64_t dictation);
  // Stops and closes the microphone (a failure only goes to the log), then takes no more blocks
  // from it, and wakes whoever waits for the capture's end.
  void end_capture();

  // Whether dictation `dictation` still records: a later one may have set `on` again.
  bool records(std::uint64_t dictation);
  // Whether the microphone still delivers blocks to dictation `dictation`. The stop clears `on`
  // first and ends the capture after it; the blocks that come in between carry the last word.
  bool capture_open(std::uint64_t dictation);
  // The blocks of dictation `dictation` so far; false once the record holds another one.
  bool frames_of(std::uint64_t dictation, std::vector<BlockPtr>& out, std::size_t from = 0);
  // The live stream has had `fed` blocks of dictation `dictation`; false once the record holds
  // another one.
  bool mark_fed(std::uint64_t dictation, std::size_t fed);
  // The live stream `stt` serves dictation `dictation` from now on, if it still records.
  bool attach(std::uint64_t dictation, std::shared_ptr<SttStream> stt);
  // The pump's pause: `seconds` at most, ended early when dictation `dictation`'s capture closes.
  void pause_while_capturing(std::uint64_t dictation, double seconds);
  // The stop's hand-over: waits `seconds` at most for the pump to have fed every block.
  void wait_fed(double seconds);

 private:
  std::function<AudioInput&()> audio_input_;
  Clock& clock_;
};

}  // namespace tovalen
