// The microphone through PortAudio: an input stream on the default input device whose
// callback hands each block to the caller's function and does nothing else.
#include <portaudio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_input.h"

namespace tovalen {

namespace {

// Fixed 20 ms blocks (320 frames at 16 kHz): PortAudio's own choice is a few dozen frames, a
// thousand callbacks and allocations every two seconds.
constexpr int BLOCKS_PER_SECOND = 50;
// At the stop, how long to wait for the audio captured before it to come through the callback.
constexpr std::chrono::milliseconds DRAIN_LIMIT{500};

AudioError pa_error(const char* call, PaError err) {
  return AudioError(std::string(call) + ": " + Pa_GetErrorText(err));
}

// Holds PortAudio initialised (PortAudio counts its initialisations) while any facility or
// stream needs it.
class PaSession {
 public:
  PaSession() {
    if (PaError err = Pa_Initialize(); err != paNoError) throw pa_error("Pa_Initialize", err);
  }
  ~PaSession() { Pa_Terminate(); }
  PaSession(const PaSession&) = delete;
  PaSession& operator=(const PaSession&) = delete;
};

class PaStreamHandle : public AudioStream {
 public:
  PaStreamHandle(std::shared_ptr<PaSession> session, AudioInput::BlockFn fn, int channels)
      : session_(std::move(session)), fn_(std::move(fn)), channels_(channels) {}
  ~PaStreamHandle() override { close_quietly(); }

  void open(PaDeviceIndex device, int sample_rate) {
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = channels_;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    sample_rate_ = sample_rate;
    PaError err = Pa_OpenStream(&stream_, &in, nullptr, sample_rate,
                                static_cast<unsigned long>(sample_rate / BLOCKS_PER_SECOND),
                                paNoFlag, &PaStreamHandle::callback, this);
    if (err != paNoError) {
      stream_ = nullptr;
      throw pa_error("Pa_OpenStream", err);
    }
  }

  void start() override {
    std::lock_guard lock(mu_);
    if (!stream_) throw AudioError("Pa_StartStream: the stream is closed");
    if (PaError err = Pa_StartStream(stream_); err != paNoError)
      throw pa_error("Pa_StartStream", err);
  }

  // Returns once the audio captured up to the call has reached the callback (within
  // DRAIN_LIMIT): blocks still in the sound server's and PortAudio's buffers belong to it.
  void stop() override {
    std::lock_guard lock(mu_);
    if (!stream_ || Pa_IsStreamStopped(stream_) == 1) return;
    if (Pa_IsStreamActive(stream_) == 1) {
      const PaTime now = Pa_GetStreamTime(stream_);
      std::unique_lock dl(delivered_mu_);
      delivered_cv_.wait_for(dl, DRAIN_LIMIT, [&] { return now > 0 && delivered_until_ >= now; });
    }
    if (PaError err = Pa_StopStream(stream_); err != paNoError)
      throw pa_error("Pa_StopStream", err);
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (!stream_) return;
    PaStream* s = stream_;
    stream_ = nullptr;
    if (PaError err = Pa_CloseStream(s); err != paNoError) throw pa_error("Pa_CloseStream", err);
  }

 private:
  static int callback(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (!input || frames == 0) return paContinue;
    try {
      self->fn_(static_cast<const float*>(input),
                frames * static_cast<unsigned long>(self->channels_));
    } catch (...) {
      // Nothing may cross into PortAudio; the block is lost.
    }
    // How far the delivered audio reaches, on the stream's clock; without capture times the
    // block counts as captured now.
    const PaTime until = time && time->inputBufferAdcTime > 0
                             ? time->inputBufferAdcTime + double(frames) / self->sample_rate_
                             : (time ? time->currentTime : 0);
    {
      std::lock_guard dl(self->delivered_mu_);
      self->delivered_until_ = until;
    }
    self->delivered_cv_.notify_all();
    return paContinue;
  }

  void close_quietly() {
    try {
      close();
    } catch (...) {
    }
  }

  std::shared_ptr<PaSession> session_;
  AudioInput::BlockFn fn_;
  int channels_;
  int sample_rate_ = 0;
  std::mutex mu_;
  PaStream* stream_ = nullptr;
  std::mutex delivered_mu_;
  std::condition_variable delivered_cv_;
  PaTime delivered_until_ = 0;  // guarded by delivered_mu_
};

class PortAudioInput : public AudioInput {
 public:
  // PortAudio lists the devices when it starts, which takes a moment: do it now rather than
  // at the first recording. A failure here is tried again at the first open.
  PortAudioInput() {
    try {
      session_ = std::make_shared<PaSession>();
    } catch (const AudioError&) {
    }
  }

  std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) override {
    std::lock_guard lock(mu_);
    if (!session_) session_ = std::make_shared<PaSession>();
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
      // PortAudio lists devices when it starts; look again for one plugged in since.
      session_.reset();
      session_ = std::make_shared<PaSession>();
      device = Pa_GetDefaultInputDevice();
    }
    if (device == paNoDevice) throw AudioError("no microphone found (no default input device)");
    auto stream = std::make_unique<PaStreamHandle>(session_, std::move(on_block), channels);
    stream->open(device, sample_rate);
    return stream;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<PaSession> session_;
};

}  // namespace

std::shared_ptr<AudioInput> make_audio_input() {
  return std::make_shared<PortAudioInput>();
}

}  // namespace tovalen
