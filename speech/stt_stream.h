#pragma once
// One live stream: a connection to the realtime service that moves one dictation's audio to the
// transcription worker in chunks while the user speaks and brings back its partial and final
// texts. Its own I/O thread sends, reads and calls the callbacks; the reader's turns are the
// main sequence's waits, so both go on together on that one thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/threads.h"
#include "platform/websocket_client.h"
#include "speech/one_shot.h"

namespace tovalen {

class SttStream {
 public:
  using PartialFn = std::function<void(const std::string& text)>;
  using FinalFn = std::function<void(const std::string& text, bool timed_out)>;
  using LogFn = std::function<void(const std::string& message)>;

  static constexpr int CHUNK_MS = 700;
  static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{6000};
  static constexpr std::chrono::milliseconds FINAL_TIMEOUT{5000};

  SttStream(std::shared_ptr<WebSocketClient> client, std::string lang, PartialFn on_partial,
            FinalFn on_final, LogFn log, std::string supabase_url, std::string supabase_anon);
  // Waits for the I/O thread to end (it always does: every wait in it is bounded).
  ~SttStream();
  SttStream(const SttStream&) = delete;
  SttStream& operator=(const SttStream&) = delete;

  // Starts the I/O thread and waits until the worker said "ready" (true) or the attempt failed
  // or ran out of CONNECT_TIMEOUT (false; the stream then winds itself down).
  bool start();
  // PCM16 bytes just captured; ignored once the final has been delivered.
  void feed(std::string_view pcm);
  // Asks for the end of the stream and returns at once; the final comes through on_final.
  void stop();
  // Seconds of audio fed so far.
  double seconds() const;
  // Replace the callbacks; the one installed when the I/O thread fetches it is called.
  void set_on_partial(PartialFn fn);
  void set_on_final(FinalFn fn);
  // Waits until the I/O thread has ended (at once when it never started).
  void join();

  const std::string lang;
  const std::string sid;
  const std::string ws_url;
  // Options of the connection; tests may shorten the closing handshake's bound.
  WebSocketOptions ws_options;

 private:
  void _run();
  void _main();
  void _flush();
  std::string _nref();
  void _send(const std::string& topic, const std::string& event, const Json& payload);
  void _bcast(const std::string& topic, const std::string& event, const Json& payload);
  // The reader's turn: handles the messages that arrive within `wait` (until the final or the
  // end of the connection, after which it only sleeps out the wait).
  void _read(std::chrono::milliseconds wait);
  void _fire_final(const std::string& text, bool timed_out);
  void _log(const std::string& message);

  std::shared_ptr<WebSocketClient> client_;
  LogFn log_;
  std::string supabase_url_, supabase_anon_;

  mutable std::mutex _lock;  // guards _buf and _pending
  std::string _buf;
  std::string _pending;

  std::mutex cb_mu_;  // guards the two callbacks
  PartialFn on_partial_;
  FinalFn on_final_;

  OneShot _ready;
  OneShot _done;
  std::atomic<bool> _failed{false};
  std::atomic<bool> _stop_req{false};

  // Set and cleared by the I/O thread under ws_mu_, which stop() takes to wake its receive.
  std::mutex ws_mu_;
  std::unique_ptr<WebSocket> _ws;
  // Wakes the I/O thread's pauses for a stop.
  std::mutex pause_mu_;
  std::condition_variable pause_cv_;

  // The I/O thread's own.
  long _ref = 0;
  bool _final_sent = false;
  bool reading_ = false;       // the reader has been started
  bool reader_ended_ = false;  // it ended (final, close or failure)
  std::optional<std::string> reader_failure_;
  std::string stream_topic_;

  ThreadGroup thread_;  // the I/O thread
};

}  // namespace tovalen
