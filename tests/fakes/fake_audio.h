#pragma once
// A microphone driven by the test: deliver() hands samples to the callback of the open stream,
// as the audio thread would. Opening, starting, stopping or closing can be made to fail; a
// failed stop or close leaves the stream delivering.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "tests/fakes/fake_journal.h"

namespace tovalen {

class FakeAudioInput;

class FakeAudioStream : public AudioStream {
 public:
  FakeAudioStream(FakeAudioInput* owner, bool fail_start)
      : owner_(owner), fail_start_(fail_start) {}
  ~FakeAudioStream() override;
  void start() override;
  void stop() override;
  void close() override;

 private:
  FakeAudioInput* owner_;
  bool fail_start_;
};

class FakeAudioInput : public AudioInput {
 public:
  explicit FakeAudioInput(std::shared_ptr<Journal> journal = std::make_shared<Journal>())
      : journal(std::move(journal)) {}

  std::shared_ptr<Journal> journal;
  // Failure texts; empty: no failure.
  std::string open_error, start_error, stop_error, close_error;
  // Runs inside stop() before the stream stops: the last callbacks racing the stop.
  std::function<void()> while_stopping;

  std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) override {
    journal->add("audio.open " + std::to_string(sample_rate) + " " + std::to_string(channels));
    if (!open_error.empty()) throw AudioError(open_error);
    std::lock_guard<std::mutex> lock(mu_);
    cb_ = std::move(on_block);
    running_ = false;
    return std::make_unique<FakeAudioStream>(this, !start_error.empty());
  }

  // Delivers one block to the open stream's callback while it runs; false when no stream runs.
  bool deliver(const std::vector<float>& samples) {
    BlockFn cb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!running_ || !cb_) return false;
      cb = cb_;
    }
    cb(samples.data(), samples.size());
    return true;
  }
  // Delivers `total` samples of `value` in blocks of at most `block` samples.
  void deliver_samples(std::size_t total, float value = 0.1f, std::size_t block = 1600) {
    while (total > 0) {
      const std::size_t n = total < block ? total : block;
      deliver(std::vector<float>(n, value));
      total -= n;
    }
  }
  bool running() const {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }

 private:
  friend class FakeAudioStream;
  void set_running(bool r, bool drop_cb) {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = r;
    if (drop_cb) cb_ = nullptr;
  }
  mutable std::mutex mu_;
  BlockFn cb_;
  bool running_ = false;
};

inline FakeAudioStream::~FakeAudioStream() = default;
inline void FakeAudioStream::start() {
  owner_->journal->add("audio.start");
  if (fail_start_) throw AudioError(owner_->start_error);
  owner_->set_running(true, false);
}
inline void FakeAudioStream::stop() {
  owner_->journal->add("audio.stop");
  if (owner_->while_stopping) owner_->while_stopping();
  if (!owner_->stop_error.empty()) throw AudioError(owner_->stop_error);
  owner_->set_running(false, false);
}
inline void FakeAudioStream::close() {
  owner_->journal->add("audio.close");
  if (!owner_->close_error.empty()) throw AudioError(owner_->close_error);
  owner_->set_running(false, true);
}

}  // namespace tovalen
