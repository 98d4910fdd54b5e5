// WebSocketClient on Boost.Beast: each connection owns an io_context run by one thread of its own.
// Opening, reading, pings and the closing handshake are coroutines and handlers on that thread;
// callers on other threads only post to it and wait for the outcome.
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "base/threads.h"
#include "platform/websocket_client.h"
#include "platform/websocket_inbox.h"

namespace tovalen {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr const char* USER_AGENT = "Tovalen";

struct Url {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query
  std::string host_header;
};

// Splits an address into what the resolver, the TLS check and the handshake need; it throws
// WebSocketError before a connection or thread exists. The scheme is matched in lower case only.
Url parse_url(const std::string& url) {
  Url u;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    u.tls = false;
    rest = url.substr(5);
  } else {
    throw WebSocketError("WebSocket address must begin with ws:// or wss://: " + url);
  }
  // The authority ends at the first slash or question mark, so "host:8443?x=1" gives authority
  // "host:8443" and, after the fix-up below, target "/?x=1". With neither, the target is "/".
  const auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (u.target[0] == '?') u.target = "/" + u.target;
  // Kept as written, port and brackets included, for the Host header; the resolver and the
  // certificate check use the bare host instead.
  u.host_header = authority;
  if (!authority.empty() && authority[0] == '[') {
    // An IPv6 host has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:9000" gives host "::1" and port "9000".
    const auto close = authority.find(']');
    if (close == std::string::npos) throw WebSocketError("bad WebSocket address: " + url);
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      u.port = authority.substr(close + 2);
  } else {
    const auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) throw WebSocketError("bad WebSocket address: " + url);
  // Also covers an address that ends in a bare colon.
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  return u;
}

bool is_ssl_error(const error_code& ec) {
  return std::string(ec.category().name()).find("ssl") != std::string::npos ||
         ec == asio::ssl::error::stream_truncated;
}

// The failure's text, worded like the HTTP client's so that one rule reads both.
std::string describe(const error_code& ec) {
  // Tested first, so a TLS stream cut short reads as an ssl error and not as a plain close by the
  // peer.
  if (is_ssl_error(ec)) return "ssl error: " + ec.message();
  if (ec == ws::error::message_too_big || ec == beast::http::error::buffer_overflow)
    return "WebSocket message too big";
  if (ec == asio::error::connection_refused) return "Connection refused";
  if (ec == asio::error::connection_reset) return "Connection reset by peer";
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream)
    return "Connection closed by the peer";
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return "Connection timed out";
  return "Connection failed: " + ec.message();
}

// One connection, with TLS chosen at compile time. Stream operations and the flags without a lock
// belong to the I/O thread, which the constructor starts and close() waits for. open() must
// succeed before the object is used for messages; after that read_loop feeds the inbox, send()
// feeds the outbox, and schedule_ping watches for silence.
template <bool Tls>
class BeastWebSocket : public WebSocket {
  using Layer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Stream = ws::stream<Layer>;

 public:
  BeastWebSocket(Url url, WebSocketOptions opt)
      : url_(std::move(url)),
        opt_(opt),
        work_(asio::make_work_guard(ioc_)),
        resolver_(ioc_),
        open_timer_(ioc_),
        ping_timer_(ioc_),
        close_timer_(ioc_) {
    // The two stream types take different constructor arguments, hence the optional members filled
    // in here. The context gets its settings before the stream is built from it.
    if constexpr (Tls) {
      tls_.emplace(asio::ssl::context::tls_client);
      tls_->set_default_verify_paths();
      tls_->set_verify_mode(asio::ssl::verify_peer);
      stream_.emplace(ioc_, *tls_);
    } else {
      stream_.emplace(ioc_);
    }
    // Started last, when every member the thread may touch exists. The work guard keeps run() from
    // returning while there is nothing to do yet.
    start_thread("websocket", [this] {
      // Signals from a destructor so that the promise is set however the scope is left; close()
      // would otherwise wait for good.
      struct Done {
        std::promise<void>& p;
        ~Done() { p.set_value(); }
      } done{thread_done_};
      ioc_.run();
    });
  }

  ~BeastWebSocket() override { close(); }

  // Blocks until the connection is open or has failed (the open limit bounds it).
  void open() {
    std::promise<void> opened;
    auto result = opened.get_future();
    asio::post(ioc_, [this] {
      open_timer_.expires_after(opt_.open_timeout);
      // An error here means the timer was cancelled because opening finished in time. On a real
      // expiry the flag goes up first, then the resolver and socket are stopped; whichever step is
      // pending fails, and open_sequence words that failure as a timeout.
      open_timer_.async_wait([this](error_code ec) {
        if (ec) return;
        open_timed_out_ = true;
        resolver_.cancel();
        error_code ignored;
        beast::get_lowest_layer(*stream_).socket().close(ignored);
      });
    });
    asio::co_spawn(ioc_, open_sequence(), [this, &opened](std::exception_ptr e) {
      open_timer_.cancel();
      if (e) {
        opened.set_exception(e);
        return;
      }
      // Restarts the silence clock, which otherwise would count from construction and charge the
      // time spent opening against lost_after.
      last_inbound_ = Clock::now();
      // Reading starts before open() returns, so a message the peer sends at once is already on
      // its way to the inbox.
      asio::co_spawn(ioc_, read_loop(), asio::detached);
      schedule_ping(Clock::now() + opt_.ping_interval);
      opened.set_value();
    });
    result.get();
  }

  void send(const std::string& text) override {
    // Shared between caller and queue: a send that times out stops waiting, but its message stays
    // in the outbox and may still go out, and the late result then needs somewhere to land.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    // Asked first, so the caller gets the reason the connection ended rather than a bare
    // "Connection closed".
    if (inbox_.ended()) throw WebSocketError(inbox_.end_text());
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_) throw WebSocketError("Connection closed");
    }
    asio::post(ioc_, [this, text, done] {
      // Checked again on the I/O thread, since the connection may have ended or begun to close
      // after the checks above.
      if (ended_flag_ || close_started_) {
        done->set_exception(std::make_exception_ptr(WebSocketError("Connection closed")));
        return;
      }
      outbox_.push_back({text, done});
      // A length of one means no write is running. Of three quick sends the first starts the
      // chain; the second and third find lengths 2 and 3 and are taken up by write_next when the
      // one before completes.
      if (outbox_.size() == 1) write_next();
    });
    // A peer that stops reading would otherwise hold the caller for good.
    if (result.wait_for(opt_.lost_after) != std::future_status::ready)
      throw WebSocketError("WebSocket send timed out");
    result.get();
  }

  WebSocketReceived receive(std::chrono::milliseconds wait) override {
    return inbox_.receive(wait);
  }

  void wake() override { inbox_.wake(); }

  // Ends the connection and blocks until the I/O thread has left run(), so it must not be called
  // from that thread. Members may be destroyed only after that.
  void close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A second call returns at once, without waiting for the first. This also keeps get_future()
      // below to one call, as a promise gives its future only once.
      if (closing_) return;
      closing_ = true;
    }
    asio::post(ioc_, [this] {
      close_started_ = true;
      ping_timer_.cancel();
      // Without a finished opening, or after the end, there is no peer to shake hands with.
      if (ended_flag_ || !opened_) {
        shut();
        return;
      }
      // Bounds the closing handshake: a peer that never answers is cut off after close_timeout.
      close_timer_.expires_after(opt_.close_timeout);
      close_timer_.async_wait([this](error_code ec) {
        if (!ec) shut();
      });
      // With a ping still being written the handshake is left to that ping's completion handler,
      // which sees close_started_.
      if (!ping_in_flight_) start_close_handshake();
    });
    // Lets run() return once the last pending handler is done; without this the wait below would
    // not end.
    work_.reset();
    thread_done_.get_future().wait();
  }

 private:
  struct Outgoing {
    std::string text;
    std::shared_ptr<std::promise<void>> done;
  };

  // Runs the steps of opening in order: resolve, connect, TLS where used, WebSocket handshake.
  // Failures of these steps leave as WebSocketError, which open() rethrows to its caller.
  asio::awaitable<void> open_sequence() {
    try {
      auto endpoints = co_await resolver_.async_resolve(url_.host, url_.port, asio::use_awaitable);
      if constexpr (!Tls) {
        // Plain text only where nothing leaves the machine.
        for (const auto& e : endpoints)
          if (!e.endpoint().address().is_loopback())
            throw WebSocketError("ws:// is only for a loopback address; use wss:// for " +
                                 url_.host);
      }
      co_await beast::get_lowest_layer(*stream_).async_connect(endpoints, asio::use_awaitable);
      // A small frame right after another (the stream's "end" after its last chunk) must not
      // wait for the peer's delayed acknowledgement of the first.
      error_code no_delay_failed;  // only slower without it
      beast::get_lowest_layer(*stream_).socket().set_option(tcp::no_delay(true), no_delay_failed);
      if constexpr (Tls) {
        auto& tls = stream_->next_layer();
        // Names the host inside the TLS handshake, so a server with several names can pick the
        // right certificate; it must be set before the handshake starts.
        if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
          throw WebSocketError("ssl error: cannot set the server name");
        // A valid certificate chain is not enough: the certificate must also be made out to this
        // host.
        tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
        co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      }
      stream_->set_option(ws::stream_base::decorator(
          [](ws::request_type& req) { req.set(beast::http::field::user_agent, USER_AGENT); }));
      stream_->read_message_max(opt_.max_message);
      // Pings and pongs count as signs of life too, so a peer with nothing to say is not taken for
      // lost. Beast calls this from within a read, so it depends on read_loop keeping one pending.
      stream_->control_callback(
          [this](ws::frame_type, beast::string_view) { last_inbound_ = Clock::now(); });
      ws::response_type res;
      // The error is taken as a value, not an exception, so that the HTTP status in `res` can go
      // into the message when the server declines.
      auto [ec] = co_await stream_->async_handshake(res, url_.host_header, url_.target,
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec == ws::error::upgrade_declined)
        throw WebSocketError("Connection refused: WebSocket upgrade declined (HTTP " +
                             std::to_string(res.result_int()) + ")");
      if (ec) throw boost::system::system_error(ec);
      opened_ = true;
    } catch (const boost::system::system_error& e) {
      // A timeout shows up as an aborted operation or a closed socket; the flag tells it apart
      // from a real network failure.
      if (open_timed_out_)
        throw WebSocketError("WebSocket open timed out after " +
                             std::to_string(opt_.open_timeout.count()) + " ms");
      throw WebSocketError(describe(e.code()));
    } catch (const WebSocketError&) {
      if (open_timed_out_)
        throw WebSocketError("WebSocket open timed out after " +
                             std::to_string(opt_.open_timeout.count()) + " ms");
      throw;
    }
  }

  // The only reader of the stream, and the one place that calls end(). Other paths drop the socket
  // and leave it to the failing read to report the end to the inbox.
  asio::awaitable<void> read_loop() {
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await stream_->async_read(buf, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        end(ec);
        co_return;
      }
      last_inbound_ = Clock::now();
      // A binary message refreshes the clock but is otherwise dropped.
      if (!stream_->got_text()) continue;
      inbox_.push(beast::buffers_to_string(buf.data()));
    }
  }

  // One timer for both duties: a ping when one is due, and the end once nothing has come in
  // for lost_after.
  void schedule_ping(Clock::time_point next_ping) {
    // With pings every 20 s and lost_after 50 s, a peer silent since 0 is pinged at 20 and 40; the
    // next ping would be at 60, so the timer is set for 50 and the connection is given up then.
    const auto lost_at = last_inbound_ + opt_.lost_after;
    ping_timer_.expires_at(std::min(next_ping, lost_at));
    ping_timer_.async_wait([this, next_ping](error_code ec) {
      if (ec || ended_flag_ || close_started_) return;
      const auto now = Clock::now();
      // Computed afresh, because data may have arrived since the timer was set. In that case
      // nothing is lost and the timer is simply set again.
      if (now >= last_inbound_ + opt_.lost_after) {
        // Set before the socket is dropped, so that end() can report the silence and not the read
        // error that shut() causes.
        lost_ = true;
        shut();
        return;
      }
      auto next = next_ping;
      if (now >= next_ping) {
        next = now + opt_.ping_interval;
        // The stream allows one ping at a time. The flag covers the writing of the ping, not the
        // wait for its pong.
        if (!ping_in_flight_) {
          ping_in_flight_ = true;
          stream_->async_ping({}, [this](error_code) {
            ping_in_flight_ = false;
            if (close_started_ && !ended_flag_) start_close_handshake();
          });
        }
      }
      schedule_ping(next);
    });
  }

  void write_next() {
    stream_->text(true);
    // The write refers to the text inside the queue, so the front entry must stay until the
    // handler runs. Adding to the back of a deque leaves that reference valid.
    stream_->async_write(asio::buffer(outbox_.front().text), [this](error_code ec, std::size_t) {
      Outgoing done = std::move(outbox_.front());
      outbox_.pop_front();
      if (ec)
        done.done->set_exception(std::make_exception_ptr(WebSocketError(describe(ec))));
      else
        done.done->set_value();
      // Goes on after a failure as well, so that later entries get their own error instead of
      // leaving their senders to time out.
      if (!outbox_.empty()) write_next();
    });
  }

  void start_close_handshake() {
    stream_->async_close(ws::close_code::normal, [this](error_code) {
      // Without the cancel, the pending timer would keep run() going until close_timeout had
      // passed.
      close_timer_.cancel();
      shut();
    });
  }

  // Drops the TCP connection; pending operations then end with an error.
  void shut() {
    // Errors are ignored because the socket may already be closed: shut() can run from a timer and
    // again from end().
    error_code ignored;
    beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*stream_).socket().close(ignored);
  }

  void end(const error_code& ec) {
    ended_flag_ = true;
    ping_timer_.cancel();
    // Normal means a close frame was exchanged or our side began closing. Silence does not count
    // as normal unless the stream itself reports a close.
    const bool normally = ec == ws::error::closed || (close_started_ && !lost_);
    if (lost_)
      inbox_.end(normally, "Connection timed out: no data for " +
                               std::to_string(opt_.lost_after.count()) + " ms");
    else if (ec == ws::error::message_too_big)
      inbox_.end(normally,
                 "WebSocket message too big (over " + std::to_string(opt_.max_message) + " bytes)");
    else
      inbox_.end(normally, describe(ec));
    shut();
  }

  Url url_;
  WebSocketOptions opt_;
  // Declared ahead of the resolver, stream and timers built on it, so that it is destroyed after
  // them.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Only for wss://: a TLS context seeds OpenSSL's random generators for its thread, which a
  // plain loopback connection has no use for.
  std::optional<asio::ssl::context> tls_;
  tcp::resolver resolver_;
  std::optional<Stream> stream_;
  asio::steady_timer open_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer close_timer_;
  std::promise<void> thread_done_;

  // The I/O thread's own.
  bool open_timed_out_ = false;
  bool opened_ = false;
  bool ping_in_flight_ = false;
  bool lost_ = false;
  bool ended_flag_ = false;
  bool close_started_ = false;
  Clock::time_point last_inbound_ = Clock::now();
  std::deque<Outgoing> outbox_;

  // Shared with callers.
  WebSocketInbox inbox_;
  std::mutex mu_;
  bool closing_ = false;  // guarded by mu_
};

// Keeps no state, so one client can open many independent connections.
class BeastWebSocketClient : public WebSocketClient {
 public:
  std::unique_ptr<WebSocket> open(const std::string& url,
                                  const WebSocketOptions& options) override {
    Url u = parse_url(url);
    if (u.tls) {
      auto c = std::make_unique<BeastWebSocket<true>>(std::move(u), options);
      // If opening fails, the exception destroys the connection on its way out, and the
      // destructor's close() stops the thread.
      c->open();
      return c;
    }
    auto c = std::make_unique<BeastWebSocket<false>>(std::move(u), options);
    c->open();
    return c;
  }
};

}  // namespace

std::shared_ptr<WebSocketClient> make_websocket_client() {
  return std::make_shared<BeastWebSocketClient>();
}

}  // namespace tovalen
