#include "backend/http_server.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/json_text.h"
#include "backend/request_policy.h"
#include "backend/worker_pool.h"
#include "base/threads.h"

namespace tovalen::backend {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

constexpr const char* SERVER_NAME = "tovalen-backend";
constexpr int RETRY_AFTER_S = 1;
// After a refusal that leaves a body unread, the rest is read and dropped for at most this long,
// so that the close does not reset the connection before the client has read the answer.
constexpr auto LINGER_LIMIT = std::chrono::seconds(2);
constexpr std::size_t DISCARD_CHUNK = 64 * 1024;
// At the connection limit the connection that made progress longest ago makes room for a
// newcomer: one that waits for a request at any age, a busy or taken-over one once it has
// stalled this long.
constexpr auto EVICT_STALLED_AFTER = std::chrono::milliseconds(500);

constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

struct Route {
  std::string method;  // empty: any
  std::string path;
  bool prefix = false;
  Handler handler;
  Run run = Run::Pool;
};

// "/a?x=1" gives "/a"; without a question mark find returns npos and substr takes the whole
// target.
std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The view points into req and is valid only while that message lives. An absent field gives
// nullopt, which differs from a field that is present but empty.
std::optional<std::string_view> field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// A request body held as a string that grows with what arrives: an announced length reserves
// nothing, so memory follows the bytes received and is charged to the budget as they come.
struct ArrivingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

ServerResponse error_answer(int status, const std::string& error) {
  ServerResponse r{status, "application/json", json_text(Json{{"error", error}})};
  if (status == 503) r.headers.emplace_back("Retry-After", std::to_string(RETRY_AFTER_S));
  return r;
}

// Turns a handler's exception into a 500 answer; otherwise it would leave through the I/O thread
// or the worker that runs the handler.
ServerResponse run_handler(const Handler& h, const ServerRequest& req) {
  try {
    return h(req);
  } catch (const std::exception& e) {
    return ServerResponse{500, "text/plain", e.what()};
  }
}

}  // namespace

std::string limits_text(const ServerOptions& o) {
  auto s = [](std::chrono::milliseconds ms) {
    return ms.count() % 1000 ? std::to_string(ms.count()) + " ms"
                             : std::to_string(ms.count() / 1000) + " s";
  };
  auto mb = [](std::size_t n) {
    return n % (1024 * 1024) ? std::to_string(n / 1024) + " KB"
                             : std::to_string(n / (1024 * 1024)) + " MB";
  };
  return "limits: " + std::to_string(o.max_connections) + " connections, header " +
         mb(o.header_limit) + " within " + s(o.header_timeout) + ", body " + mb(o.body_limit) +
         " (" + mb(o.body_budget) + " held at once) with " + s(o.body_timeout) + " per wait and " +
         s(o.body_deadline) + " in all, writes " + s(o.write_timeout) + " per wait, idle " +
         s(o.idle_timeout) + ", " + std::to_string(o.io_threads) + " I/O threads, " +
         std::to_string(o.workers) + " workers with " + std::to_string(o.queue_limit) +
         " waiting at most";
}

struct HttpServer::Impl {
  class Connection;

  explicit Impl(ServerOptions o) : opt(std::move(o)) {}

  ServerOptions opt;
  std::mutex routes_mu;
  std::vector<Route> routes;
  std::map<std::string, UpgradeHandler> upgrades;

  std::mutex conns_mu;
  // The pointers do not own: a connection enters itself on construction and leaves in its
  // destructor. Code that wants to use one must first turn it into a shared_ptr under conns_mu.
  std::list<Connection*> conns;  // oldest first
  // The sum of what the connections have reserved, taken from the announced lengths before the
  // bodies arrive.
  std::atomic<std::size_t> body_bytes{0};
  std::atomic<bool> stopping{false};
  std::uint16_t port = 0;

  std::unique_ptr<WorkerPool> pool;
  // Declared after everything a connection touches: its destructor destroys the handlers that
  // still hold connections.
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  ThreadGroup threads;

  // The route for a request: the handler, or the error status when there is none.
  std::optional<Route> find(const std::string& method, const std::string& path, int& status) {
    std::lock_guard<std::mutex> lock(routes_mu);
    const Route* best = nullptr;
    // Remembers that some route has the path, which makes the failure a 405 rather than a 404.
    bool path_known = false;
    for (const auto& r : routes) {
      const bool hit = r.prefix ? path.compare(0, r.path.size(), r.path) == 0 : path == r.path;
      if (!hit) continue;
      path_known = true;
      if (!r.method.empty() && r.method != method) continue;
      // An exact path beats a prefix, and a longer prefix beats a shorter one: "/api/users/7" goes
      // to "/api/users/" before "/api/". On a tie the route registered first stays, even if the
      // later one names the method and the first takes any.
      if (!best || (!r.prefix && best->prefix) ||
          (r.prefix == best->prefix && r.path.size() > best->path.size()))
        best = &r;
    }
    status = best ? 200 : path_known ? 405 : 404;
    // Returns a copy, so the handler runs without routes_mu and a later registration cannot pull
    // it away.
    return best ? std::optional<Route>(*best) : std::nullopt;
  }

  UpgradeHandler find_upgrade(const std::string& path) {
    std::lock_guard<std::mutex> lock(routes_mu);
    auto it = upgrades.find(path);
    return it == upgrades.end() ? UpgradeHandler{} : it->second;
  }

  // A failed exchange reloads cur, so the budget is checked again against the new total. With a
  // budget of 100 and 60 held, 50 is refused and 40 is taken, even when several threads ask at
  // once.
  bool reserve_body(std::size_t n) {
    std::size_t cur = body_bytes.load();
    do {
      if (cur + n > opt.body_budget) return false;
    } while (!body_bytes.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void release_body(std::size_t n) { body_bytes -= n; }

  bool too_many() {
    std::lock_guard<std::mutex> lock(conns_mu);
    return conns.size() >= 2 * opt.max_connections;
  }
  void accept();
  void on_accept(error_code ec, tcp::socket socket);
};

class HttpServer::Impl::Connection : public ConnectionSlot,
                                     public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& srv, tcp::socket socket)
      : srv_(srv), exec_(socket.get_executor()), stream_(std::move(socket)), delay_(exec_) {}
  ~Connection() {
    release();
    std::lock_guard<std::mutex> lock(srv_.conns_mu);
    if (listed_) srv_.conns.erase(self_);
  }

  // Joins the server's list once its shared owner exists: others look it up there through
  // weak_from_this, which make_shared sets only after the constructor.
  void enlist() {
    std::lock_guard<std::mutex> lock(srv_.conns_mu);
    self_ = srv_.conns.insert(srv_.conns.end(), this);
    listed_ = true;
  }

  void start() { read_header(); }

  // When it last made progress, if it may make room for a newer connection now; none while a
  // handler works for it, while it is being ended already, or for a taken-over connection that
  // its service cannot spare.
  std::optional<Clock::time_point> evictable(Clock::time_point now) const {
    if (evicting_) return std::nullopt;
    return may_make_room(now);
  }

  // Ends the connection from outside (a stop, or room for a newer one); `done` runs after.
  void close_from_outside(std::function<void()> done, bool to_make_room) {
    if (to_make_room) evicting_ = true;
    asio::post(exec_, [self = shared_from_this(), done, to_make_room] {
      if (!to_make_room) {
        self->close();
      } else if (self->handed_over_) {
        std::function<void()> end;
        {
          std::lock_guard<std::mutex> lock(self->evict_mu_);
          end = self->evict_;
        }
        if (end) end();
      } else if (!self->may_make_room(Clock::now())) {
        self->evicting_ = false;  // it went on meanwhile: a request came, or a handler took it
      } else if (self->refusing_ || (self->waiting_ && !self->first_)) {
        self->close();  // lingering after an answer, or kept alive with nothing to do
      } else if (self->waiting_ || self->reading_body_) {
        // Told to come back, as a newcomer at the limit would be: the read under way ends
        // first, and its handler answers.
        self->make_room_ = true;
        error_code ignored;
        self->stream_.socket().cancel(ignored);
      } else {
        self->close();  // its peer stopped reading our answer
      }
      if (done) done();
    });
  }

 private:
  std::optional<Clock::time_point> may_make_room(Clock::time_point now) const {
    const auto rep = progress_.load();
    if (rep == BUSY) return std::nullopt;
    const Clock::time_point at{Clock::duration(rep)};
    if (handed_over_flag_) {
      std::lock_guard<std::mutex> lock(evict_mu_);
      if (!evict_) return std::nullopt;
    }
    if (!waiting_ && now - at < EVICT_STALLED_AFTER) return std::nullopt;
    return at;
  }

 public:
  void progressed() override { progress_ = now_rep(); }
  void evict_with(std::function<void()> end) override {
    std::lock_guard<std::mutex> lock(evict_mu_);
    evict_ = std::move(end);
  }

  // Refuses at once: too many connections, none of them idle.
  void refuse_busy() { refuse(error_answer(503, "too many connections; try again shortly")); }

 private:
  const ServerOptions& opt() const { return srv_.opt; }

  static Clock::rep now_rep() { return Clock::now().time_since_epoch().count(); }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(opt().header_limit));
    parser_->body_limit(opt().body_limit);
    progress_ = now_rep();
    waiting_ = true;
    stream_.expires_after(first_ ? opt().header_timeout : opt().idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::on_header, shared_from_this()));
  }

  void on_header(error_code ec, std::size_t) {
    progress_ = now_rep();
    waiting_ = false;
    if (make_room_) return refuse_busy();
    if (ec == http::error::header_limit)
      return refuse(error_answer(431, "request header fields too large"));
    if (ec == http::error::body_limit)  // a Content-Length over the limit
      return refuse(error_answer(413, "request body too large"));
    if (ec) {
      if (ec.category() == make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return refuse(ServerResponse{400, "text/plain", "bad request"});
      return close();
    }
    first_ = false;
    const auto& req = parser_->get();
    const std::string method(req.method_string());
    const PolicyVerdict verdict = check_request_policy(
        RequestHeads{method, field(req, http::field::origin), field(req, http::field::host),
                     field(req, http::field::content_type)},
        srv_.port);
    if (verdict.status) return refuse(error_answer(verdict.status, verdict.error));
    if (beast::websocket::is_upgrade(req)) return upgrade();
    // A body of unknown length would grow its buffer past the limit before the limit is seen;
    // our client always says the length.
    if (parser_->chunked()) return refuse(error_answer(411, "a Content-Length is needed"));
    if (auto length = parser_->content_length(); length && *length > opt().body_limit)
      return refuse(error_answer(413, "request body too large"));
    body_deadline_ = Clock::now() + opt().body_deadline;
    reading_body_ = true;
    if (!charge_body()) return refuse(error_answer(503, "busy; try again shortly"));
    read_body();
  }

  // Charges the body bytes received so far to the server's budget; false when it is spent.
  bool charge_body() {
    const std::size_t have = parser_->get().body().size();
    const std::size_t held = reserved_;
    if (have <= held) return true;
    if (!srv_.reserve_body(have - held)) return false;
    reserved_ += have - held;
    return true;
  }

  void read_body() {
    if (parser_->is_done()) return on_request();
    // Each wait is bounded, and so is the whole body: a trickle ends at the deadline.
    stream_.expires_at(std::min(Clock::now() + opt().body_timeout, body_deadline_));
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Connection::on_body, shared_from_this()));
  }

  void on_body(error_code ec, std::size_t n) {
    if (make_room_) return refuse_busy();
    if (ec == http::error::body_limit) return refuse(error_answer(413, "request body too large"));
    if (ec) return close();
    if (n) progress_ = now_rep();
    if (!charge_body()) return refuse(error_answer(503, "busy; try again shortly"));
    read_body();
  }

  void on_request() {
    progress_ = BUSY;
    reading_body_ = false;
    auto req = parser_->release();
    parser_.reset();
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    ServerRequest sr;
    sr.method = std::string(req.method_string());
    sr.target = std::string(req.target());
    for (const auto& f : req)
      sr.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    sr.body = std::move(req.body());
    int status = 0;
    auto route = srv_.find(sr.method, path_of(sr.target), status);
    if (!route) {
      release();
      return answer(error_answer(status, status == 404 ? "not found" : "method not allowed"));
    }
    if (route->run == Run::Inline) {
      ServerResponse r = run_handler(route->handler, sr);
      release();
      return answer(std::move(r));
    }
    auto task = [self = shared_from_this(), h = std::move(route->handler),
                 sr = std::move(sr)]() mutable {
      ServerResponse r = run_handler(h, sr);
      sr = ServerRequest{};
      self->release();
      asio::post(self->exec_, [self, r = std::move(r)]() mutable { self->answer(std::move(r)); });
    };
    if (!srv_.pool->submit(std::move(task))) {
      release();
      answer(error_answer(503, "busy; try again shortly"));
    }
  }

  void upgrade() {
    UpgradeHandler h = srv_.find_upgrade(path_of(parser_->get().target()));
    if (!h) return refuse(error_answer(404, "not found"));
    handed_over_ = true;
    handed_over_flag_ = true;
    stream_.expires_never();
    progress_ = now_rep();
    Upgrade u{http::request<http::string_body>(std::move(parser_->release().base())),
              std::move(stream_), shared_from_this()};
    parser_.reset();
    try {
      h(std::move(u));
    } catch (const std::exception&) {
      // The handler owned the stream; whatever it left behind closes with it.
    }
  }

  void answer(ServerResponse r) {
    progress_ = BUSY;  // the server's turn, until the answer is being written
    if (r.delay.count() > 0) {
      delay_.expires_after(r.delay);
      r.delay = std::chrono::milliseconds{0};
      delay_.async_wait([self = shared_from_this(), r = std::move(r)](error_code ec) mutable {
        if (!ec) self->answer(std::move(r));
      });
      return;
    }
    if (r.reset) {
      // Linger 0 and no shutdown first: the close sends RST, not an orderly end.
      error_code ignored;
      stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      stream_.close();
      return;
    }
    write(std::move(r), keep_alive_ && !srv_.stopping);
  }

  void write(ServerResponse r, bool keep_alive) {
    if (!r.file.empty()) {
      // Read from disk as it goes out: a download holds a file descriptor, not the file.
      http::file_body::value_type file;
      error_code ec;
      file.open(r.file.c_str(), beast::file_mode::scan, ec);
      if (ec) return write(error_answer(404, "not found"), keep_alive);
      auto res = std::make_shared<http::response<http::file_body>>(
          static_cast<http::status>(r.status), version_);
      res->body() = std::move(file);
      return send(std::move(res), r, keep_alive);
    }
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(r.status), version_);
    res->body() = std::move(r.body);
    send(std::move(res), r, keep_alive);
  }

  template <class Body>
  void send(std::shared_ptr<http::response<Body>> res, const ServerResponse& r, bool keep_alive) {
    res->set(http::field::server, SERVER_NAME);
    res->set(http::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) res->set(name, value);
    res->keep_alive(keep_alive);
    res->prepare_payload();
    auto sr = std::make_shared<http::response_serializer<Body>>(*res);
    write_some(std::move(res), std::move(sr), keep_alive);
  }

  // One piece at a time, so that each wait has its time-out and each piece counts as progress.
  template <class Body>
  void write_some(std::shared_ptr<http::response<Body>> res,
                  std::shared_ptr<http::response_serializer<Body>> sr, bool keep_alive) {
    progress_ = now_rep();
    stream_.expires_after(opt().write_timeout);
    http::async_write_some(
        stream_, *sr,
        [self = shared_from_this(), res, sr, keep_alive](error_code ec, std::size_t) mutable {
          if (ec) return self->close();
          if (!sr->is_done()) return self->write_some(std::move(res), std::move(sr), keep_alive);
          if (!keep_alive) return self->finish();
          self->read_header();
        });
  }

  // Answers and ends the connection; what the client still sends is read and dropped.
  void refuse(ServerResponse r) {
    release();
    reading_body_ = false;
    refusing_ = true;
    write(std::move(r), false);
  }

  // An orderly end after the last answer.
  void finish() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!refusing_) return close();
    progress_ = now_rep();  // may make room for a newcomer
    waiting_ = true;
    stream_.expires_after(LINGER_LIMIT);
    discard();
  }

  void discard() {
    discard_.resize(DISCARD_CHUNK);
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->discard();
                            });
  }

  void close() {
    // After an upgrade the socket belongs to the handler.
    if (handed_over_) return;
    delay_.cancel();
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  void release() {
    // The exchange hands the amount to one caller only, so the worker, the strand and the
    // destructor may all call this and the budget is credited once.
    if (std::size_t n = reserved_.exchange(0)) srv_.release_body(n);
  }

  Impl& srv_;
  tcp::socket::executor_type exec_;  // the connection's strand; kept apart from the stream, which
                                     // an upgrade hands over
  beast::tcp_stream stream_;
  asio::steady_timer delay_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::vector<char> discard_;
  std::list<Connection*>::iterator self_;
  bool listed_ = false;
  static constexpr Clock::rep BUSY = -1;
  std::atomic<Clock::rep> progress_{BUSY};  // when it last made progress; BUSY: a handler's
  std::atomic<bool> waiting_{false};        // for a request, or lingering after a refusal
  std::atomic<bool> evicting_{false};
  std::atomic<bool> handed_over_flag_{false};  // handed_over_, for other threads
  mutable std::mutex evict_mu_;
  std::function<void()> evict_;  // how its service ends a taken-over connection
  Clock::time_point body_deadline_{};
  std::atomic<std::size_t> reserved_{0};
  bool first_ = true;
  bool make_room_ = false;  // ended to make room for a newer connection
  bool reading_body_ = false;
  bool keep_alive_ = false;
  bool refusing_ = false;
  bool handed_over_ = false;
  unsigned version_ = 11;
};

void HttpServer::Impl::accept() {
  // A new strand for each socket keeps the handlers of one connection from running at the same
  // time while different connections run in parallel. One accept is pending at a time, and
  // on_accept starts the next.
  acceptor->async_accept(asio::make_strand(ioc), beast::bind_front_handler(&Impl::on_accept, this));
}

void HttpServer::Impl::on_accept(error_code ec, tcp::socket socket) {
  if (stopping || !acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors or memory: try again shortly rather than spin.
    accept_pause->expires_after(ACCEPT_PAUSE);
    accept_pause->async_wait([this](error_code e) {
      if (!e && !stopping) accept();
    });
    return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // At the limit, the connection that has waited longest for a request makes room; when none
  // has waited long, the newcomer is told to come back and closed.
  // Refusals linger briefly too, so past twice the limit there is not even an answer.
  std::shared_ptr<Connection> evict;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(conns_mu);
    if (conns.size() >= opt.max_connections) {
      full = true;
      const auto now = Clock::now();
      std::optional<Clock::time_point> oldest;
      for (Connection* c : conns) {
        auto at = c->evictable(now);
        if (!at || (oldest && *at >= *oldest)) continue;
        if (auto p = c->weak_from_this().lock()) {
          evict = std::move(p);
          oldest = at;
        }
      }
    }
  }
  if (full && !evict && too_many()) {
    socket.close(ignored);
    return accept();
  }
  if (evict) evict->close_from_outside(nullptr, true);
  auto conn = std::make_shared<Connection>(*this, std::move(socket));
  conn->enlist();
  if (full && !evict)
    conn->refuse_busy();
  else
    conn->start();
  accept();
}

HttpServer::HttpServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() {
  // Does nothing when the server never started or has been stopped.
  stop();
}

void HttpServer::route(const std::string& path, Handler handler) {
  route("", path, std::move(handler));
}

void HttpServer::route(const std::string& method, const std::string& path, Handler handler,
                       Run run) {
  std::lock_guard<std::mutex> lock(impl_->routes_mu);
  // Registering the same method and path again replaces the handler. A prefix route with the same
  // text is a separate entry and stays.
  std::erase_if(impl_->routes,
                [&](const Route& r) { return !r.prefix && r.path == path && r.method == method; });
  impl_->routes.push_back(Route{method, path, false, std::move(handler), run});
}

void HttpServer::route_prefix(const std::string& method, const std::string& prefix, Handler handler,
                              Run run) {
  std::lock_guard<std::mutex> lock(impl_->routes_mu);
  std::erase_if(impl_->routes,
                [&](const Route& r) { return r.prefix && r.path == prefix && r.method == method; });
  impl_->routes.push_back(Route{method, prefix, true, std::move(handler), run});
}

void HttpServer::websocket(const std::string& path, UpgradeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->routes_mu);
  impl_->upgrades[path] = std::move(handler);
}

std::uint16_t HttpServer::start(std::uint16_t port) {
  Impl& m = *impl_;
  if (m.acceptor) throw std::runtime_error("server already started");
  m.stopping = false;
  m.pool = std::make_unique<WorkerPool>(m.opt.workers, m.opt.queue_limit);
  error_code ec;
  tcp::acceptor acc(asio::make_strand(m.ioc));
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             ec.message());
  m.port = acc.local_endpoint().port();
  m.accept_pause.emplace(acc.get_executor());
  m.acceptor.emplace(std::move(acc));
  m.work.emplace(m.ioc.get_executor());
  m.accept();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, m.opt.io_threads); ++i)
    m.threads.start("http-io-" + std::to_string(i), [&m] { m.ioc.run(); });
  return m.port;
}

void HttpServer::stop() {
  Impl& m = *impl_;
  if (!m.acceptor || m.stopping.exchange(true)) return;
  // Each connection closes on its own strand; stop waits until all have.
  std::vector<std::shared_ptr<Impl::Connection>> live;
  {
    std::lock_guard<std::mutex> lock(m.conns_mu);
    for (auto* c : m.conns)
      if (auto p = c->weak_from_this().lock()) live.push_back(std::move(p));
  }
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = live.size() + 1;
  auto one_done = [&] {
    std::lock_guard<std::mutex> lock(mu);
    if (--pending == 0) cv.notify_all();
  };
  asio::post(m.acceptor->get_executor(), [&] {
    error_code ec;
    m.acceptor->close(ec);
    m.accept_pause->cancel();
    one_done();
  });
  for (auto& c : live) c->close_from_outside(one_done, false);
  live.clear();
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return pending == 0; });
  }
  m.pool->stop();
  m.work.reset();
  m.ioc.stop();
  m.threads.join();
}

// Zero until start has bound the socket.
std::uint16_t HttpServer::port() const {
  return impl_->port;
}

const ServerOptions& HttpServer::options() const {
  return impl_->opt;
}

}  // namespace tovalen::backend
