#include "backend/realtime_service.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <set>
#include <stdexcept>

#include "base/json_text.h"
#include "backend/backend_log.h"

namespace tovalen::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* TOPIC_PREFIX = "realtime:";
constexpr const char* PROTOCOL_VERSION = "1.0.0";
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(10);
// The transcription worker's topics: its control topic and one per stream.
constexpr const char* WORKER_TOPIC_PREFIX = "realtime:stt-";
constexpr const char* NOT_THE_WORKER = "only the transcription worker may send this";
// The worker hears every stream at once: its queue may hold this many times a client's.
constexpr std::size_t WORKER_OUTBOX_FACTOR = 4;

// Events that speak for a stream: only the worker may send them on its topics.
bool worker_event(const std::string& event) {
  return event == "ready" || event == "partial" || event == "final";
}

bool worker_topic(const std::string& topic) {
  return topic.rfind(WORKER_TOPIC_PREFIX, 0) == 0;
}

// The value of query parameter `name` in `target`, when present (no percent-decoding: the key
// is URL-safe).
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string frame(const std::string& topic, const std::string& event, Json payload, Json ref) {
  return json_text(
      Json{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}});
}

std::string reply(const std::string& topic, const Json& ref, const char* status, Json response) {
  return frame(topic, "phx_reply", Json{{"status", status}, {"response", std::move(response)}},
               ref);
}

std::string phx_error(const std::string& topic, const std::string& reason) {
  return frame(topic, "phx_error", Json{{"reason", reason}}, nullptr);
}

}  // namespace

// One client connection: reads frames on its stream's strand and writes what the service
// hands it, in order.
class RealtimeSession : public std::enable_shared_from_this<RealtimeSession> {
 public:
  RealtimeSession(int id, bool worker, std::shared_ptr<RealtimeService> service,
                  beast::tcp_stream stream, std::shared_ptr<ConnectionSlot> slot)
      : id(id),
        worker(worker),
        service_(std::move(service)),
        ws_(std::move(stream)),
        slot_(std::move(slot)) {}

  const int id;
  const bool worker;  // the transcription worker's connection
  // Only touched on the session's strand (frames are handled there).
  std::set<std::string> joined;
  Clock::time_point window_start = Clock::now();
  int window_frames = 0;
  bool window_warned = false;

  // `self` keeps the session alive for as long as the coroutine runs.
  asio::awaitable<void> run(std::shared_ptr<RealtimeSession> self,
                            http::request<http::string_body> upgrade) {
    const auto& opt = service_->options();
    ws::stream_base::timeout t;
    t.handshake_timeout = HANDSHAKE_LIMIT;
    t.idle_timeout = ws::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(opt.hard_max_frame);
    // Beast's own idle limit does not see pings; this one counts every frame that comes in.
    ws_.control_callback([this](ws::frame_type, beast::string_view) { inbound(); });
    auto [aec] = co_await ws_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    if (aec) {
      service_->drop(self);
      co_return;
    }
    inbound();
    // At the server's connection limit a client's session may make room for a newcomer; the
    // worker's never does.
    if (slot_ && !worker)
      slot_->evict_with([weak = std::weak_ptr<RealtimeSession>(self)] {
        if (auto s = weak.lock()) s->end();
      });
    watch_idle(self, opt.idle_limit);
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await ws_.async_read(buf, asio::as_tuple(asio::use_awaitable));
      (void)n;
      inbound();
      if (ec) break;
      if (!ws_.got_text()) continue;
      service_->on_frame(self, beast::buffers_to_string(buf.data()));
    }
    closed_ = true;
    idle_timer_.cancel();
    service_->drop(self);
  }

  // Any thread: queues one text frame. A peer that lets more than the limit wait for it is
  // dropped rather than let its queue grow.
  void deliver(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      const std::size_t limit =
          self->service_->options().max_outbox_bytes * (self->worker ? WORKER_OUTBOX_FACTOR : 1);
      if (self->outbox_bytes_ + text.size() > limit) {
        backend_log("[realtime] connection " + std::to_string(self->id) +
                    " reads too slowly; dropped");
        self->end();
        return;
      }
      self->outbox_bytes_ += text.size();
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) self->write_next();
    });
  }

 private:
  void inbound() {
    last_inbound_ = Clock::now();
    if (slot_) slot_->progressed();
  }

  // On the strand: closes the socket; the read loop then ends and drops the session.
  // A write under way keeps its frame until it completes.
  void end() {
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void watch_idle(std::shared_ptr<RealtimeSession> self, std::chrono::milliseconds limit) {
    idle_timer_.expires_at(last_inbound_ + limit);
    idle_timer_.async_wait([self = std::move(self), limit](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (Clock::now() - self->last_inbound_ >= limit) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      self->watch_idle(self, limit);
    });
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->outbox_bytes_ -= self->outbox_.front().size();
                      self->outbox_.pop_front();
                      if (ec) {
                        self->outbox_.clear();
                        self->outbox_bytes_ = 0;
                        return;
                      }
                      if (!self->outbox_.empty()) self->write_next();
                    });
  }

  std::shared_ptr<RealtimeService> service_;
  ws::stream<beast::tcp_stream> ws_;
  std::shared_ptr<ConnectionSlot> slot_;  // the connection's place in the server's limit
  asio::steady_timer idle_timer_{ws_.get_executor()};
  Clock::time_point last_inbound_ = Clock::now();
  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  bool closed_ = false;
};

RealtimeService::RealtimeService(RealtimeOptions opt) : opt_(std::move(opt)) {}

Caller RealtimeService::caller(std::string_view target) const {
  if (target.substr(0, target.find('?')) != REALTIME_PATH) return Caller::refused;
  const auto vsn = query_param(target, "vsn");
  if (vsn && *vsn != PROTOCOL_VERSION) return Caller::refused;
  const auto key = query_param(target, "apikey");
  if (!key) return Caller::refused;
  if (!opt_.worker_key.empty() && same_key(*key, opt_.worker_key)) return Caller::worker;
  return same_key(*key, opt_.apikey) ? Caller::client : Caller::refused;
}

void RealtimeService::serve(beast::tcp_stream stream, http::request<http::string_body> upgrade,
                            std::shared_ptr<ConnectionSlot> slot) {
  const Caller who = ws::is_upgrade(upgrade) ? caller(upgrade.target()) : Caller::refused;
  if (who == Caller::refused) {
    // Refused before the upgrade; the request names the key, so it is never logged.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::unauthorized,
                                                                   upgrade.version());
    res->set(http::field::content_type, "application/json");
    res->body() = R"({"message":"Invalid authentication credentials"})";
    res->keep_alive(false);
    res->prepare_payload();
    auto s = std::make_shared<beast::tcp_stream>(std::move(stream));
    http::async_write(*s, *res, [s, res, slot](beast::error_code, std::size_t) {
      beast::error_code ignored;
      s->socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return;
  }
  int id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
  }
  auto ex = stream.get_executor();
  auto session = std::make_shared<RealtimeSession>(id, who == Caller::worker, shared_from_this(),
                                                   std::move(stream), std::move(slot));
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[id] = session;
  }
  asio::co_spawn(ex, session->run(session, std::move(upgrade)), asio::detached);
}

void RealtimeService::record(int conn, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (received_.size() < opt_.keep_received) received_.emplace_back(conn, text);
}

std::vector<std::pair<int, std::string>> RealtimeService::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::size_t RealtimeService::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_.size();
}

void RealtimeService::inject(const std::string& topic, const std::string& text) {
  std::vector<std::shared_ptr<RealtimeSession>> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return;
    for (auto& [id, sub] : it->second)
      if (auto s = sub.session.lock()) to.push_back(s);
  }
  for (auto& s : to) s->deliver(text);
}

void RealtimeService::drop(const std::shared_ptr<RealtimeSession>& s) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(s->id);
  for (const std::string& t : s->joined) {
    auto it = topics_.find(t);
    if (it == topics_.end()) continue;
    it->second.erase(s->id);
    if (it->second.empty()) topics_.erase(it);
  }
}

void RealtimeService::on_frame(const std::shared_ptr<RealtimeSession>& s, const std::string& text) {
  // Rate limit first: a flood must cost as little as possible.
  const auto now = Clock::now();
  if (now - s->window_start >= std::chrono::seconds(1)) {
    s->window_start = now;
    s->window_frames = 0;
    s->window_warned = false;
  }
  if (++s->window_frames > opt_.max_frames_per_second) {
    if (!s->window_warned) {
      s->window_warned = true;
      s->deliver(frame("phoenix", "system",
                       Json{{"status", "error"},
                            {"extension", "system"},
                            {"message", "Too many messages per second"}},
                       nullptr));
    }
    return;
  }
  if (text.size() > opt_.max_frame) {
    s->deliver(phx_error("phoenix", "frame too large"));
    return;
  }
  record(s->id, text);

  Json msg = parse_json(text);
  const std::string* topic_text = find_text_member(msg, "topic");
  const std::string* event_text = find_text_member(msg, "event");
  if (!topic_text || !event_text) {
    s->deliver(phx_error("phoenix", "malformed frame"));
    return;
  }
  const std::string topic = *topic_text;
  const std::string event = *event_text;
  const Json ref = msg.contains("ref") && (msg["ref"].is_string() || msg["ref"].is_number())
                       ? msg["ref"]
                       : Json(nullptr);
  const Json payload =
      msg.contains("payload") && msg["payload"].is_object() ? msg["payload"] : Json::object();

  if (event == "heartbeat") {
    if (topic == "phoenix")
      s->deliver(reply(topic, ref, "ok", Json::object()));
    else
      s->deliver(reply(topic, ref, "error", Json{{"reason", "heartbeat belongs on phoenix"}}));
    return;
  }
  if (event == "phx_join") {
    if (topic.size() > opt_.max_topic_bytes) {
      // Not echoed: the name is the client's and may be long.
      s->deliver(reply("phoenix", ref, "error", Json{{"reason", "topic name too long"}}));
      return;
    }
    if (topic.rfind(TOPIC_PREFIX, 0) != 0 || topic.size() == std::strlen(TOPIC_PREFIX)) {
      s->deliver(reply(topic, ref, "error", Json{{"reason", "topic must begin with realtime:"}}));
      return;
    }
    if (!s->joined.count(topic) && s->joined.size() >= opt_.max_topics) {
      s->deliver(reply(topic, ref, "error", Json{{"reason", "too many channels"}}));
      return;
    }
    bool self = false;
    try {
      const Json& b = payload.at("config").at("broadcast");
      self = b.contains("self") && b["self"].is_boolean() && b["self"].get<bool>();
    } catch (...) {
    }
    s->joined.insert(topic);
    {
      std::lock_guard<std::mutex> lock(mu_);
      topics_[topic][s->id] = Subscriber{s, self};
    }
    s->deliver(reply(topic, ref, "ok", Json{{"postgres_changes", Json::array()}}));
    // The hosted service follows every join with the channel's presence state.
    s->deliver(frame(topic, "presence_state", Json::object(), nullptr));
    return;
  }
  if (event == "phx_leave") {
    s->joined.erase(topic);
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = topics_.find(topic);
      if (it != topics_.end()) {
        it->second.erase(s->id);
        if (it->second.empty()) topics_.erase(it);
      }
    }
    s->deliver(reply(topic, ref, "ok", Json::object()));
    return;
  }
  if (event == "broadcast") {
    if (!s->joined.count(topic)) {
      s->deliver(reply(topic, ref, "error", Json{{"reason", "not joined"}}));
      return;
    }
    const std::string* broadcast_event = find_text_member(payload, "event");
    if (!broadcast_event) {
      s->deliver(reply(topic, ref, "error", Json{{"reason", "broadcast needs an event"}}));
      return;
    }
    const bool private_topic = worker_topic(topic);
    if (private_topic && !s->worker && worker_event(*broadcast_event)) {
      s->deliver(reply(topic, ref, "error", Json{{"reason", NOT_THE_WORKER}}));
      return;
    }
    Json inner = payload.contains("payload") ? payload["payload"] : Json::object();
    const std::string out = frame(
        topic, "broadcast",
        Json{{"type", "broadcast"}, {"event", payload["event"]}, {"payload", inner}}, nullptr);
    std::vector<std::shared_ptr<RealtimeSession>> to;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [id, sub] : topics_[topic]) {
        if (id == s->id && !sub.self) continue;
        auto other = sub.session.lock();
        // On the worker's topics a client speaks to the worker alone.
        if (!other || (private_topic && !s->worker && !other->worker)) continue;
        to.push_back(other);
      }
    }
    for (auto& o : to) o->deliver(out);
    return;
  }
  s->deliver(reply(topic, ref, "error", Json{{"reason", "unknown event"}}));
}

std::string new_worker_key() {
  constexpr std::size_t KEY_BYTES = 32;
  unsigned char raw[KEY_BYTES];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a key");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (unsigned char c : raw) {
    key += HEX[c >> 4];
    key += HEX[c & 15];
  }
  return key;
}

void attach_realtime(HttpServer& server, std::shared_ptr<RealtimeService> service) {
  server.websocket(REALTIME_PATH, [service](Upgrade up) {
    service->serve(std::move(up.stream), std::move(up.request), std::move(up.slot));
  });
}

}  // namespace tovalen::backend
