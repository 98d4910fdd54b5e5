#include "speech/stt_stream.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <exception>
#include <thread>
#include <type_traits>

#include "base/base64.h"
#include "base/threads.h"
#include "config/languages.h"
#include "speech/realtime_frames.h"

namespace tovalen {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds JOIN_PAUSE{250};  // between the joins and "open"
constexpr milliseconds READY_STEP{50};   // the I/O thread's look for "ready"
constexpr milliseconds CHUNK_STEP{40};   // the wait between chunks goes in these steps
constexpr double PCM16_BYTES_PER_SECOND = 32000.0;

constexpr const char* NOT_AVAILABLE = "stream: not available \u2014 using upload path";

// A stream's topic is its only secret on a hosted service: the generator must be the one that
// reads the system's random source (getrandom, BCryptGenRandom), never the seeded Mersenne
// Twister of Boost's compatibility mode.
static_assert(std::is_same_v<boost::uuids::random_generator, boost::uuids::random_generator_pure>);

std::string new_sid() {
  return boost::uuids::to_string(boost::uuids::random_generator()());
}

}  // namespace

SttStream::SttStream(std::shared_ptr<WebSocketClient> client, std::string lang_,
                     PartialFn on_partial, FinalFn on_final, LogFn log, std::string supabase_url,
                     std::string supabase_anon)
    : lang(lang_.empty() ? DEFAULT_LANGUAGE : std::move(lang_)),
      sid(new_sid()),
      ws_url(realtime_ws_url(supabase_url, supabase_anon)),
      client_(std::move(client)),
      log_(std::move(log)),
      supabase_url_(std::move(supabase_url)),
      supabase_anon_(std::move(supabase_anon)),
      on_partial_(std::move(on_partial)),
      on_final_(std::move(on_final)) {
  ws_options.open_timeout = CONNECT_TIMEOUT;
  ws_options.heartbeat = heartbeat_frame_text();
  stream_topic_ = stream_topic(sid);
}

SttStream::~SttStream() {
  join();
}

bool SttStream::start() {
  thread_.start("stt-stream", [this] { _run(); });
  if (!_ready.wait_for(CONNECT_TIMEOUT) || _failed.load()) {
    _log(NOT_AVAILABLE);
    _stop_req = true;
    return false;
  }
  return true;
}

void SttStream::feed(std::string_view pcm) {
  if (_done.is_set()) return;
  std::lock_guard<std::mutex> lock(_lock);
  _buf.append(pcm);
  _pending.append(pcm);
}

void SttStream::stop() {
  _stop_req = true;
  // The I/O thread's wait between chunks ends now, not at its next step.
  {
    std::lock_guard<std::mutex> lock(ws_mu_);
    if (_ws) _ws->wake();
  }
  std::lock_guard<std::mutex> lock(pause_mu_);
  pause_cv_.notify_all();
}

double SttStream::seconds() const {
  std::lock_guard<std::mutex> lock(_lock);
  return static_cast<double>(_buf.size()) / PCM16_BYTES_PER_SECOND;
}

void SttStream::set_on_partial(PartialFn fn) {
  std::lock_guard<std::mutex> lock(cb_mu_);
  on_partial_ = std::move(fn);
}

void SttStream::set_on_final(FinalFn fn) {
  std::lock_guard<std::mutex> lock(cb_mu_);
  on_final_ = std::move(fn);
}

void SttStream::join() {
  thread_.join();
}

void SttStream::_log(const std::string& message) {
  if (!log_) return;
  try {
    log_(message);
  } catch (...) {
  }
}

void SttStream::_run() {
  try {
    _main();
  } catch (const std::exception& e) {
    _failed = true;
    _log(std::string("stream: ") + e.what());
  } catch (...) {
    _failed = true;
    _log("stream: unknown failure");
  }
  // Whatever is left of the connection goes before the final: its close is bounded.
  std::unique_ptr<WebSocket> ws;
  {
    std::lock_guard<std::mutex> lock(ws_mu_);
    ws = std::move(_ws);
  }
  try {
    ws.reset();
  } catch (...) {
  }
  _ready.set();
  if (!_final_sent) _fire_final("", true);
}

void SttStream::_main() {
  {
    std::unique_ptr<WebSocket> ws = client_->open(ws_url, ws_options);
    std::lock_guard<std::mutex> lock(ws_mu_);
    _ws = std::move(ws);
  }
  _send(CTRL_TOPIC, "phx_join", join_payload());
  _send(stream_topic_, "phx_join", join_payload());
  std::this_thread::sleep_for(JOIN_PAUSE);
  _bcast(CTRL_TOPIC, "open", open_payload(sid, lang));
  reading_ = true;

  const auto ready_until = SteadyClock::now() + CONNECT_TIMEOUT;
  while (!_ready.is_set() && !reader_ended_ && SteadyClock::now() < ready_until) _read(READY_STEP);
  // A connection that ended before "ready" can bring nothing more: fail now, so that a start
  // still waiting learns it at once.
  if (!_ready.is_set() && reader_ended_ && !_final_sent)
    throw std::runtime_error(reader_failure_ ? *reader_failure_
                                             : "Connection closed by the service");

  while (!_stop_req.load()) {
    int waited_ms = 0;
    while (waited_ms < CHUNK_MS && !_stop_req.load()) {
      _read(CHUNK_STEP);
      waited_ms += static_cast<int>(CHUNK_STEP.count());
    }
    _flush();
  }
  _flush();

  std::string all;
  {
    std::lock_guard<std::mutex> lock(_lock);
    all = _buf;
  }
  _bcast(stream_topic_, "end", end_payload(all));

  const auto final_until = SteadyClock::now() + FINAL_TIMEOUT;
  while (!reader_ended_) {
    const auto left = std::chrono::duration_cast<milliseconds>(final_until - SteadyClock::now());
    if (left <= milliseconds(0)) break;
    _read(std::min(left, READY_STEP));
  }
  if (!reader_ended_) {
    reading_ = false;
    _log("stream: no final in time");
  }
  if (reader_failure_) throw std::runtime_error(*reader_failure_);
  _ws->close();
}

void SttStream::_flush() {
  std::string taken;
  {
    std::lock_guard<std::mutex> lock(_lock);
    if (_pending.empty()) return;
    taken.swap(_pending);
  }
  try {
    _bcast(stream_topic_, "chunk", Json{{"audio", base64_encode(taken)}});
  } catch (...) {
    // A lost chunk is not sent again; the end message still counts its bytes.
  }
}

std::string SttStream::_nref() {
  return std::to_string(++_ref);
}

void SttStream::_send(const std::string& topic, const std::string& event, const Json& payload) {
  _ws->send(frame_text(topic, event, payload, _nref()));
}

void SttStream::_bcast(const std::string& topic, const std::string& event, const Json& payload) {
  _send(topic, "broadcast", broadcast_payload(event, payload));
}

void SttStream::_read(milliseconds wait) {
  const auto until = SteadyClock::now() + wait;
  while (reading_ && !reader_ended_) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - SteadyClock::now());
    if (left <= milliseconds(0)) return;
    WebSocketReceived got;
    try {
      got = _ws->receive(left);
    } catch (const std::exception& e) {
      reader_ended_ = true;
      reader_failure_ = e.what();
      break;
    }
    if (got.kind == WebSocketReceived::Kind::nothing) return;
    if (got.kind == WebSocketReceived::Kind::closed) {
      reader_ended_ = true;
      break;
    }
    Incoming in;
    try {
      in = read_incoming(got.text, stream_topic_);
    } catch (const std::exception& e) {
      reader_ended_ = true;
      reader_failure_ = e.what();
      break;
    }
    switch (in.kind) {
      case Incoming::Kind::ready:
        _ready.set();
        break;
      case Incoming::Kind::partial: {
        PartialFn fn;
        {
          std::lock_guard<std::mutex> lock(cb_mu_);
          fn = on_partial_;
        }
        try {
          if (fn) fn(in.text);
        } catch (...) {
        }
        break;
      }
      case Incoming::Kind::final:
        reader_ended_ = true;
        if (!_final_sent) {
          try {
            _fire_final(in.text, false);
          } catch (...) {
          }
        }
        break;
      case Incoming::Kind::skip:
        break;
    }
  }
  // The reader has ended: the rest of the wait is a pause, which a stop ends.
  std::unique_lock<std::mutex> lock(pause_mu_);
  pause_cv_.wait_until(lock, until, [this] { return _stop_req.load(); });
}

void SttStream::_fire_final(const std::string& text, bool timed_out) {
  _final_sent = true;
  _done.set();
  FinalFn fn;
  {
    std::lock_guard<std::mutex> lock(cb_mu_);
    fn = on_final_;
  }
  if (!fn) return;
  try {
    fn(text, timed_out);
  } catch (...) {
  }
}

}  // namespace tovalen
