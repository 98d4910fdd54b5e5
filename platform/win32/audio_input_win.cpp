// The microphone on Win32: WASAPI shared-mode capture of the default capture device, converted
// by the audio engine to the asked rate and channels as 32-bit float, handed on in fixed blocks.
// Every COM call of a stream runs on the stream's own thread; the facility's calls are posted to
// it and wait for their answer.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads.h"
#include "base/win_error.h"
#include "platform/audio_input.h"

namespace tovalen {

namespace {

// Samples go to the callback in blocks of this length.
constexpr int BLOCK_MS = 20;
// The engine's buffer, in 100 ns units: room for a late reader.
constexpr REFERENCE_TIME BUFFER_DURATION = 2'000'000;  // 200 ms
constexpr DWORD CAPTURE_FLAGS = AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
// 32-bit float samples (KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, which no MinGW library defines).
constexpr GUID SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// How long the thread sleeps between looks when the engine signals nothing.
constexpr DWORD IDLE_WAIT_MS = 100;

AudioError hr_error(const char* call, HRESULT hr) {
  char code[16];
  snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return AudioError(std::string(call) + " failed (" + code +
                    "): " + win_error_text(static_cast<unsigned long>(hr)));
}

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// The stream's thread and everything of COM it holds.
class CaptureThread {
 public:
  CaptureThread(int sample_rate, int channels, AudioInput::BlockFn on_block)
      : rate_(sample_rate),
        channels_(channels),
        block_samples_(static_cast<std::size_t>(sample_rate / (1000 / BLOCK_MS) * channels)),
        on_block_(std::move(on_block)),
        wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~CaptureThread() {
    CloseHandle(wake_);
    CloseHandle(ready_);
  }

  // Opens the device on the thread; throws what the opening threw.
  static std::shared_ptr<CaptureThread> open(int sample_rate, int channels,
                                             AudioInput::BlockFn on_block) {
    auto t = std::make_shared<CaptureThread>(sample_rate, channels, std::move(on_block));
    if (!t->wake_ || !t->ready_) throw AudioError("CreateEventW failed");
    auto opened = std::make_shared<std::promise<void>>();
    auto result = opened->get_future();
    start_thread("audio", [t, opened] { t->run(*opened); });
    result.get();
    return t;
  }

  // Runs `fn` on the thread and waits for it; throws what it threw.
  void call(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    {
      std::lock_guard lock(mu_);
      if (ended_) throw AudioError("the audio stream is closed");
      queue_.push_back({std::move(fn), done});
    }
    SetEvent(wake_);
    result.get();
  }

  void start() {
    if (running_) return;
    if (HRESULT hr = client_->Start(); FAILED(hr)) throw hr_error("IAudioClient::Start", hr);
    running_ = true;
  }

  // What the engine holds when stop is asked was captured before it: it goes out first.
  void stop() {
    if (!running_) return;
    drain();
    if (!pending_.empty()) {
      on_block_(pending_.data(), pending_.size());
      pending_.clear();
    }
    client_->Stop();
    client_->Reset();
    running_ = false;
  }

  void close() {
    stop();
    quit_ = true;
  }

 private:
  void run(std::promise<void>& opened) {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
      open_device();
      opened.set_value();
    } catch (...) {
      release();
      if (com) CoUninitialize();
      end_queue();
      opened.set_exception(std::current_exception());
      return;
    }
    HANDLE events[2] = {wake_, ready_};
    while (!quit_) {
      DWORD got = WaitForMultipleObjects(2, events, FALSE, IDLE_WAIT_MS);
      if (got == WAIT_OBJECT_0) run_queue();
      if (running_ && !quit_) {
        try {
          drain();
        } catch (...) {
          // A device that went away: the stream delivers nothing more until it is stopped.
          running_ = false;
        }
      }
    }
    release();
    if (com) CoUninitialize();
    end_queue();
  }

  void open_device() {
    ComPtr<IMMDeviceEnumerator> devices;
    if (HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), devices.out());
        FAILED(hr))
      throw hr_error("CoCreateInstance(MMDeviceEnumerator)", hr);
    ComPtr<IMMDevice> device;
    HRESULT hr = devices->GetDefaultAudioEndpoint(eCapture, eConsole, &device.p);
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || !device.p)
      throw AudioError("no microphone found (no default input device)");
    if (FAILED(hr)) throw hr_error("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
    if (hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(&client_));
        FAILED(hr))
      throw hr_error("IMMDevice::Activate(IAudioClient)", hr);
    WAVEFORMATEXTENSIBLE fmt{};
    fmt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    fmt.Format.nChannels = static_cast<WORD>(channels_);
    fmt.Format.nSamplesPerSec = static_cast<DWORD>(rate_);
    fmt.Format.wBitsPerSample = 32;
    fmt.Format.nBlockAlign = static_cast<WORD>(4 * channels_);
    fmt.Format.nAvgBytesPerSec = fmt.Format.nSamplesPerSec * fmt.Format.nBlockAlign;
    fmt.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    fmt.Samples.wValidBitsPerSample = 32;
    fmt.dwChannelMask =
        channels_ == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    fmt.SubFormat = SUBTYPE_IEEE_FLOAT;
    if (hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, CAPTURE_FLAGS, BUFFER_DURATION, 0,
                                 &fmt.Format, nullptr);
        FAILED(hr))
      throw hr_error("IAudioClient::Initialize", hr);
    if (hr = client_->SetEventHandle(ready_); FAILED(hr))
      throw hr_error("IAudioClient::SetEventHandle", hr);
    if (hr =
            client_->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture_));
        FAILED(hr))
      throw hr_error("IAudioClient::GetService(IAudioCaptureClient)", hr);
  }

  // Takes every packet the engine holds and hands on each full block.
  void drain() {
    for (;;) {
      UINT32 frames = 0;
      if (HRESULT hr = capture_->GetNextPacketSize(&frames); FAILED(hr))
        throw hr_error("IAudioCaptureClient::GetNextPacketSize", hr);
      if (frames == 0) return;
      BYTE* data = nullptr;
      DWORD flags = 0;
      if (HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(hr))
        throw hr_error("IAudioCaptureClient::GetBuffer", hr);
      const std::size_t count = static_cast<std::size_t>(frames) * channels_;
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        pending_.insert(pending_.end(), count, 0.0f);
      } else {
        const auto* samples = reinterpret_cast<const float*>(data);
        pending_.insert(pending_.end(), samples, samples + count);
      }
      capture_->ReleaseBuffer(frames);
      std::size_t at = 0;
      for (; pending_.size() - at >= block_samples_; at += block_samples_)
        on_block_(pending_.data() + at, block_samples_);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  void run_queue() {
    for (;;) {
      Call c;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        c = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        c.fn();
        c.done->set_value();
      } catch (...) {
        c.done->set_exception(std::current_exception());
      }
    }
  }

  // No call waits for an answer the thread will never give.
  void end_queue() {
    std::deque<Call> left;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      left.swap(queue_);
    }
    for (auto& c : left)
      c.done->set_exception(std::make_exception_ptr(AudioError("the audio stream is closed")));
  }

  void release() {
    if (capture_) capture_->Release();
    if (client_) client_->Release();
    capture_ = nullptr;
    client_ = nullptr;
  }

  const int rate_, channels_;
  const std::size_t block_samples_;
  AudioInput::BlockFn on_block_;
  HANDLE wake_, ready_;
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<std::promise<void>> done;
  };
  std::mutex mu_;
  std::deque<Call> queue_;
  bool ended_ = false;
  // The thread's own.
  IAudioClient* client_ = nullptr;
  IAudioCaptureClient* capture_ = nullptr;
  bool running_ = false, quit_ = false;
  std::vector<float> pending_;
};

class WasapiStream : public AudioStream {
 public:
  explicit WasapiStream(std::shared_ptr<CaptureThread> t) : t_(std::move(t)) {}
  ~WasapiStream() override {
    try {
      close();
    } catch (...) {
    }
  }
  void start() override {
    auto t = checked();
    t->call([t] { t->start(); });
  }
  void stop() override {
    auto t = checked();
    t->call([t] { t->stop(); });
  }
  void close() override {
    std::lock_guard lock(mu_);
    if (!t_) return;
    auto t = std::move(t_);
    t->call([t] { t->close(); });
  }

 private:
  std::shared_ptr<CaptureThread> checked() {
    std::lock_guard lock(mu_);
    if (!t_) throw AudioError("the audio stream is closed");
    return t_;
  }
  std::mutex mu_;
  std::shared_ptr<CaptureThread> t_;
};

class WasapiInput : public AudioInput {
 public:
  std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) override {
    if (sample_rate <= 0 || channels <= 0 || channels > 2)
      throw AudioError("unsupported audio format: " + std::to_string(sample_rate) + " Hz, " +
                       std::to_string(channels) + " channels");
    return std::make_unique<WasapiStream>(
        CaptureThread::open(sample_rate, channels, std::move(on_block)));
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_audio_input() {
  return std::make_shared<WasapiInput>();
}

}  // namespace tovalen
