#include "backend/stt_worker.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <cstring>
#include <span>

#include "backend/backend_log.h"
#include "backend/decode_pool.h"
#include "backend/realtime_service.h"
#include "backend/recognizer.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "base/threads.h"
#include "speech/audio.h"

namespace tovalen::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CTRL = "realtime:stt-ctrl";
constexpr const char* STREAM_PREFIX = "realtime:stt-";
constexpr std::size_t SID_LENGTH = 36;
constexpr std::size_t OVERSIZE_BYTES = 8388608 + 1024;
constexpr std::size_t WORKER_MESSAGE_MAX = 8388608;
constexpr auto PING_EVERY = std::chrono::seconds(20);
// What a client may make the worker hold: streams open at once (an "open" past it ends the one
// quiet longest, whose client has most likely gone without its "end") and audio per stream
// (25 min).
constexpr std::size_t MAX_LIVE_STREAMS = 64;
constexpr std::size_t MAX_STREAM_AUDIO = 48 * 1024 * 1024;

bool valid_sid(const std::string& sid) {
  if (sid.size() != SID_LENGTH) return false;
  for (std::size_t i = 0; i < sid.size(); ++i) {
    const char c = sid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Json member(const Json& j, const char* name) {
  if (!j.is_object()) return Json::object();
  auto it = j.find(name);
  return it == j.end() || it->is_null() ? Json::object() : *it;
}

std::span<const std::int16_t> samples_of(const std::string& pcm) {
  return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

std::vector<float> floats_of(const std::string& pcm) {
  std::vector<float> out;
  out.reserve(pcm.size() / 2);
  for (std::int16_t v : samples_of(pcm)) out.push_back(static_cast<float>(v) / 32768.0f);
  return out;
}

// The stream's audio brought to the level the upload road gives the recognizer.
std::string normalized(const std::string& pcm) {
  if (pcm.size() < 2) return pcm;
  return _pcm16_bytes(_normalize_level(floats_of(pcm)));
}

constexpr double TARGET_RMS = 0.15;
constexpr double PEAK_MAX = 0.97;
constexpr double QUIET_RMS = 0.0001;

// Running level of a stream, so that its chunks reach the incremental decoder at about the
// level a whole recording would be brought to.
struct Level {
  double sum_sq = 0;
  std::size_t n = 0;
  double peak = 0;

  std::string apply(const std::string& pcm) {
    std::vector<float> f = floats_of(pcm);
    for (float x : f) {
      sum_sq += static_cast<double>(x) * x;
      peak = std::max(peak, static_cast<double>(std::fabs(x)));
    }
    n += f.size();
    const double rms = n ? std::sqrt(sum_sq / static_cast<double>(n)) : 0;
    if (rms <= QUIET_RMS) return pcm;
    const double gain = std::min(TARGET_RMS / rms, PEAK_MAX / peak);
    for (float& x : f) x = static_cast<float>(x * gain);
    return _pcm16_bytes(f);
  }
};

}  // namespace

std::optional<WorkerScript::Kind> worker_kind(const std::string& name) {
  using K = WorkerScript::Kind;
  static const std::map<std::string, K> KINDS = {
      {"normal", K::normal},
      {"never-ready", K::never_ready},
      {"ready-after", K::ready_after},
      {"no-final", K::no_final},
      {"final-before-stop", K::final_before_stop},
      {"drop-mid-stream", K::drop_mid_stream},
      {"oversize-frame", K::oversize_frame},
      {"not-json", K::not_json},
      {"service-noise", K::service_noise},
      {"null-partial", K::null_partial},
      {"two-finals", K::two_finals},
  };
  auto it = KINDS.find(name);
  if (it == KINDS.end()) return std::nullopt;
  return it->second;
}

struct SttWorker::Impl : std::enable_shared_from_this<SttWorker::Impl> {
  // One stream's recognition: touched only by work on its lane of the decode pool, so that the
  // decoder follows the audio as it arrives and the final needs only the last chunk's work.
  struct Decoding {
    std::shared_ptr<DecodePool::Lane> lane;
    std::unique_ptr<Recognizer::Utterance> utterance;
    Level level;
    Clock::time_point last_partial{};
    std::string last_text;
  };
  struct Live {
    WorkerScript script;
    std::size_t next_partial = 0;             // of the script's partial texts
    std::shared_ptr<Decoding> decoding;       // none without a recognizer
    std::string audio;                        // the chunks' audio, freed when the stream ends
    Clock::time_point active = Clock::now();  // its open or its last chunk
  };

  WorkerOptions opt;
  std::shared_ptr<Recognizer> recognizer;
  std::function<void(const std::string&, const std::string&)> inject;
  asio::io_context ioc;
  std::unique_ptr<DecodePool> decoders;
  std::optional<ws::stream<beast::tcp_stream>> socket;  // the loop thread's own
  // Frames waiting for the socket, written one at a time in this order (the loop thread's own).
  std::deque<std::string> outbox;
  bool writing = false;
  std::vector<asio::steady_timer*> flush_waiters;  // woken when the outbox is empty
  asio::steady_timer retry{ioc};
  // The keep-alive's; one connection at a time, and a stop cancels it so the loop ends at once.
  asio::steady_timer ping{ioc};
  bool stopping = false;  // the loop thread's own
  int generation = 0;     // of the current connection
  ThreadGroup thread;
  bool started = false;  // the owner's own
  long ref = 0;
  std::map<std::string, Live> live;  // the loop thread's own

  mutable std::mutex mu;  // guards what follows
  std::deque<WorkerScript> scripts;
  std::map<std::string, StreamRecord> records;
  bool is_joined = false;
  double decode_s = 0, audio_s = 0;

  // Notes what the worker saw of a stream, when tests asked for it.
  template <class F>
  void note(const std::string& sid, F&& f) {
    if (!opt.keep_records) return;
    std::lock_guard<std::mutex> lock(mu);
    f(records[sid]);
  }

  std::string frame(const std::string& topic, const std::string& event, Json payload) {
    return json_text(Json{{"topic", topic},
                          {"event", event},
                          {"payload", std::move(payload)},
                          {"ref", std::to_string(++ref)}});
  }

  // Kept out of co_await expressions: GCC 12 cannot hold literals' temporaries across them.
  std::string bframe(const std::string& topic, const std::string& event, Json payload) {
    return frame(topic, "broadcast",
                 Json{{"type", "broadcast"}, {"event", event}, {"payload", std::move(payload)}});
  }

  // Queues a frame for the current connection; the loop thread's own.
  void send(std::string text) {
    outbox.push_back(std::move(text));
    if (writing) return;
    writing = true;
    asio::co_spawn(ioc, drain(), asio::detached);
  }

  asio::awaitable<void> drain() {
    while (!outbox.empty() && socket) {
      std::string text = std::move(outbox.front());
      outbox.pop_front();
      const int gen = generation;
      socket->text(true);
      auto [ec, n] =
          co_await socket->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      // The read side sees a broken connection too and ends the session; what is left was for it.
      if (ec && gen == generation) outbox.clear();
    }
    writing = false;
    for (auto* t : flush_waiters) t->cancel();
    flush_waiters.clear();
  }

  // Until what has been queued is written (or its connection failed).
  asio::awaitable<void> flush() {
    while (writing) {
      asio::steady_timer t(ioc, asio::steady_timer::time_point::max());
      flush_waiters.push_back(&t);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // Runs `work` on the loop thread.
  void on_loop(std::function<void()> work) { asio::post(ioc, std::move(work)); }

  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(ioc, d);
    co_await t.async_wait(asio::use_awaitable);
  }

  void timed_decode(const std::function<void()>& work, std::size_t bytes) {
    const auto t0 = Clock::now();
    work();
    std::lock_guard<std::mutex> lock(mu);
    decode_s += std::chrono::duration<double>(Clock::now() - t0).count();
    audio_s += static_cast<double>(bytes) / 32000.0;
  }

  asio::awaitable<void> run() {
    while (!stopping) {
      try {
        co_await session();
      } catch (const boost::system::system_error& e) {
        if (!stopping) backend_log("[stt-worker] connection ended: " + e.code().message());
      } catch (const std::exception& e) {
        if (!stopping) backend_log(std::string("[stt-worker] connection ended: ") + e.what());
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        is_joined = false;
      }
      live.clear();
      outbox.clear();
      if (stopping) break;
      retry.expires_after(opt.reconnect);
      co_await retry.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // Pings the connection every PING_EVERY until connection `gen` is gone or a ping fails.
  asio::awaitable<void> keep_alive(int gen) {
    // A stop may come before this first runs: its cancel would then have found nothing to end.
    while (!stopping) {
      ping.expires_after(PING_EVERY);
      auto [ec] = co_await ping.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || stopping || gen != generation || !socket->is_open()) co_return;
      auto [pec] = co_await socket->async_ping({}, asio::as_tuple(asio::use_awaitable));
      if (pec) co_return;
    }
  }

  asio::awaitable<void> session() {
    socket.emplace(ioc);
    ++generation;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), opt.port);
    co_await beast::get_lowest_layer(*socket).async_connect(ep, asio::use_awaitable);
    // The final goes out right after the last partial: not held for its acknowledgement.
    beast::error_code no_delay_failed;  // only slower without it
    beast::get_lowest_layer(*socket).socket().set_option(tcp::no_delay(true), no_delay_failed);
    socket->read_message_max(WORKER_MESSAGE_MAX);
    socket->set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    const std::string host = "127.0.0.1";
    const std::string target = std::string(REALTIME_PATH) + "?apikey=" + opt.apikey + "&vsn=1.0.0";
    co_await socket->async_handshake(host, target, asio::use_awaitable);
    backend_log("[stt-worker] connected to the realtime service");
    // Pings keep the service's idle limit away while no stream runs.
    asio::co_spawn(ioc, keep_alive(generation), asio::detached);
    {
      std::string out =
          frame(CTRL, "phx_join", Json{{"config", {{"broadcast", {{"self", false}}}}}});
      send(std::move(out));
    }
    for (;;) {
      beast::flat_buffer buf;
      co_await socket->async_read(buf, asio::use_awaitable);
      std::string text = beast::buffers_to_string(buf.data());
      co_await handle(std::move(text));
    }
  }

  asio::awaitable<void> handle(std::string text) {
    Json msg = parse_json(text);
    if (msg.is_discarded() || !msg.is_object()) co_return;
    const std::string topic = msg.value("topic", "");
    const std::string event = msg.value("event", "");
    if (event == "phx_reply" && topic == CTRL) {
      std::lock_guard<std::mutex> lock(mu);
      is_joined = true;
      co_return;
    }
    if (event != "broadcast") co_return;
    const Json p = member(msg, "payload");
    const Json inner = member(p, "payload");
    const std::string ev = p.value("event", "");
    if (topic == CTRL && ev == "open") {
      co_await on_open(inner);
    } else if (topic.rfind(STREAM_PREFIX, 0) == 0) {
      const std::string sid = topic.substr(std::strlen(STREAM_PREFIX));
      auto it = live.find(sid);
      if (it == live.end()) co_return;
      if (ev == "chunk") co_await on_chunk(sid, it->second, inner);
      if (ev == "end") co_await on_end(sid, inner);
    }
  }

  asio::awaitable<void> on_open(const Json& inner) {
    const std::string sid = inner.value("sid", "");
    if (!valid_sid(sid) || live.count(sid)) co_return;
    if (live.size() >= MAX_LIVE_STREAMS) {
      auto oldest = std::min_element(live.begin(), live.end(), [](const auto& a, const auto& b) {
        return a.second.active < b.second.active;
      });
      backend_log("[stt-worker] stream " + oldest->first + ": dropped, too many open streams");
      live.erase(oldest);
    }
    Live l;
    {
      std::lock_guard<std::mutex> lock(mu);
      l.script = opt.script;
      if (!scripts.empty()) {
        l.script = scripts.front();
        scripts.pop_front();
      }
    }
    note(sid, [&](StreamRecord& r) { r.open = inner; });
    if (recognizer) {
      // Even taking a decoder may mean building one: not on this thread.
      l.decoding = std::make_shared<Decoding>();
      l.decoding->lane = decoders->lane();
      l.decoding->lane->post([rec = recognizer, d = l.decoding] {
        d->utterance = rec->start(Recognizer::Pauses::split);
      });
    }
    const WorkerScript script = l.script;
    live[sid] = std::move(l);
    const std::string topic = STREAM_PREFIX + sid;
    {
      std::string out =
          frame(topic, "phx_join", Json{{"config", {{"broadcast", {{"self", false}}}}}});
      send(std::move(out));
    }
    using K = WorkerScript::Kind;
    if (script.kind == K::never_ready) co_return;
    if (script.kind == K::ready_after) co_await pause(script.delay);
    {
      std::string out = bframe(topic, "ready", Json::object());
      send(std::move(out));
    }
    // What the service injects must come after "ready" as the client sees it.
    if (inject) co_await flush();
    switch (script.kind) {
      case K::final_before_stop: {
        std::string out = bframe(topic, "final", Json{{"text", script.text}});
        send(std::move(out));
      } break;
      case K::null_partial: {
        std::string out = bframe(topic, "partial", Json{{"text", nullptr}});
        send(std::move(out));
      } break;
      case K::not_json:
        if (inject) inject(topic, "this is not JSON {");
        break;
      case K::oversize_frame:
        if (inject)
          inject(topic, R"({"topic":")" + topic + R"(","event":"broadcast","payload":{"pad":")" +
                            std::string(OVERSIZE_BYTES, 'x') + R"("},"ref":null})");
        break;
      case K::service_noise:
        if (inject) {
          inject(topic, json_text(Json{{"topic", topic},
                                       {"event", "system"},
                                       {"payload",
                                        {{"status", "ok"},
                                         {"extension", "postgres_changes"},
                                         {"message", "Subscribed to PostgreSQL"},
                                         {"channel", sid}}},
                                       {"ref", nullptr}}));
          inject(topic, json_text(Json{
                            {"topic", topic},
                            {"event", "presence_diff"},
                            {"payload", {{"joins", Json::object()}, {"leaves", Json::object()}}},
                            {"ref", nullptr}}));
        }
        break;
      default:
        break;
    }
  }

  asio::awaitable<void> on_chunk(const std::string& sid, Live& l, const Json& inner) {
    const std::string* text = find_text_member(inner, "audio");
    const auto audio = text ? base64_decode(*text) : std::nullopt;
    if (!audio) co_return;
    if (l.audio.size() + audio->size() > MAX_STREAM_AUDIO) co_return;
    l.active = Clock::now();
    l.audio += *audio;
    note(sid, [&](StreamRecord& r) {
      r.audio += *audio;
      ++r.chunks;
      r.last_chunk_at = l.active;
    });
    if (l.script.kind == WorkerScript::Kind::drop_mid_stream) {
      beast::error_code ignored;
      beast::get_lowest_layer(*socket).socket().close(ignored);
      co_return;
    }
    // Scripted partial texts stand in for the decoder's; its final still comes from the audio.
    const bool scripted = !l.script.partials.empty();
    if (scripted && l.next_partial < l.script.partials.size())
      send_partial(sid, l.script.partials[l.next_partial++]);
    if (!l.decoding) co_return;
    l.decoding->lane->post([this, sid, scripted, d = l.decoding, pcm = std::move(*audio)] {
      if (!d->utterance) return;
      timed_decode([&] { d->utterance->feed(samples_of(d->level.apply(pcm))); }, pcm.size());
      if (scripted) return;
      const auto now = Clock::now();
      if (now - d->last_partial < opt.partial_every) return;
      std::string text = d->utterance->partial();
      if (text.empty() || text == d->last_text) return;
      d->last_partial = now;
      d->last_text = text;
      on_loop([this, sid, text = std::move(text)] { send_partial(sid, text); });
    });
  }

  void send_partial(const std::string& sid, const std::string& text) {
    note(sid, [&](StreamRecord& r) { r.partials.push_back(text); });
    backend_log("[stt-worker] stream " + sid + ": partial \"" + text + "\"");
    send(bframe(STREAM_PREFIX + sid, "partial", Json{{"text", text}}));
  }

  asio::awaitable<void> on_end(const std::string& sid, const Json& inner) {
    Live l = std::move(live[sid]);
    live.erase(sid);
    const std::string received = std::move(l.audio);
    note(sid, [&](StreamRecord& r) {
      r.end = inner;
      r.end_at = Clock::now();
    });
    // A short stream's end carries its whole audio: only when that is not what the chunks
    // brought is it recognised again, as a whole.
    std::optional<std::string> whole;
    if (const std::string* text = find_text_member(inner, "audio")) {
      std::string all = base64_decode(*text).value_or("");
      if (all != received) whole = std::move(all);
    } else if (inner.contains("bytes") && inner["bytes"].is_number_unsigned() &&
               inner["bytes"].get<std::size_t>() != received.size()) {
      backend_log("[stt-worker] stream " + sid + ": " + inner["bytes"].dump() +
                  " bytes announced, " + std::to_string(received.size()) + " received");
    }
    if (!l.decoding) {
      deliver_final(sid, l.script, "");
      co_return;
    }
    l.decoding->lane->post([this, sid, script = l.script, d = l.decoding, whole = std::move(whole),
                            rec = recognizer] {
      std::string text;
      timed_decode(
          [&] {
            if (whole) {
              if (!whole->empty()) text = rec->recognize(samples_of(normalized(*whole)));
            } else if (d->utterance) {
              text = d->utterance->finish();
            }
          },
          0);
      note(sid, [](StreamRecord& r) { r.decoded_at = Clock::now(); });
      d->utterance.reset();  // its decoder serves the next stream
      on_loop([this, sid, script, text = std::move(text)] { deliver_final(sid, script, text); });
    });
  }

  void deliver_final(const std::string& sid, const WorkerScript& script, std::string text) {
    if (!script.text.empty()) text = script.text;
    const std::string topic = STREAM_PREFIX + sid;
    using K = WorkerScript::Kind;
    if (script.kind != K::no_final && script.kind != K::never_ready &&
        script.kind != K::final_before_stop) {
      note(sid, [&](StreamRecord& r) {
        r.final_text = text;
        r.final_at = Clock::now();
      });
      backend_log("[stt-worker] stream " + sid + ": final \"" + text + "\"");
      send(bframe(topic, "final", Json{{"text", text}}));
      if (script.kind == K::two_finals)
        send(bframe(topic, "final", Json{{"text", "second final"}}));
    }
    send(frame(topic, "phx_leave", Json::object()));
  }
};

SttWorker::SttWorker(WorkerOptions opt, std::shared_ptr<Recognizer> recognizer,
                     std::function<void(const std::string&, const std::string&)> inject)
    : impl_(std::make_shared<Impl>()) {
  impl_->opt = std::move(opt);
  impl_->recognizer = std::move(recognizer);
  impl_->inject = std::move(inject);
}

SttWorker::~SttWorker() {
  stop();
}

void SttWorker::start() {
  if (impl_->recognizer) impl_->recognizer->preload(impl_->opt.decode_threads);
  impl_->decoders = std::make_unique<DecodePool>(impl_->opt.decode_threads);
  asio::co_spawn(impl_->ioc, impl_->run(), asio::detached);
  impl_->thread.start("stt-worker", [impl = impl_] { impl->ioc.run(); });
  impl_->started = true;
}

void SttWorker::stop() {
  if (!impl_->started) return;
  impl_->started = false;
  asio::post(impl_->ioc, [impl = impl_] {
    impl->stopping = true;
    impl->retry.cancel();
    impl->ping.cancel();
    if (impl->socket) {
      beast::error_code ignored;
      beast::get_lowest_layer(*impl->socket).socket().close(ignored);
    }
  });
  impl_->thread.join();
  // Work still on the lanes would hand its results to the loop that has just ended.
  impl_->decoders->stop();
}

void SttWorker::push(WorkerScript script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts.push_back(std::move(script));
}

bool SttWorker::joined() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->is_joined;
}

std::optional<StreamRecord> SttWorker::stream(const std::string& sid) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->records.find(sid);
  if (it == impl_->records.end()) return std::nullopt;
  return it->second;
}

std::pair<double, double> SttWorker::decoding() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->decode_s, impl_->audio_s};
}

}  // namespace tovalen::backend
