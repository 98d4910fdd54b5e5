#pragma once
// A WebSocket client connection (ws:// to a loopback address, wss:// anywhere else). Each
// connection runs its I/O on a thread of its own; sends are safe from any thread while another
// thread waits in receive. Failure texts carry the same words as the HTTP client's: "timed out"
// for a time-out, "Connection" or "reset" for a refused, dropped or reset connection, and "ssl"
// (any case) for TLS failures.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace tovalen {

struct WebSocketOptions {
  // One limit for the TCP connection, the TLS handshake and the opening handshake together.
  std::chrono::milliseconds open_timeout{6000};
  std::chrono::milliseconds ping_interval{20000};
  // Where the platform's WebSocket sends no pings (WinHTTP), this text message goes out every
  // ping_interval instead: the protocol's own heartbeat, whose answer is inbound data. Empty:
  // none. Where pings are sent it is not used.
  std::string heartbeat;
  // The connection counts as lost after this long without any inbound data (pongs included).
  std::chrono::milliseconds lost_after{60000};
  // A larger incoming message ends the connection with an error.
  std::size_t max_message = 8388608;
  // The closing handshake; after it the connection is dropped.
  std::chrono::milliseconds close_timeout{2000};
};

class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one wait in receive brought.
struct WebSocketReceived {
  enum class Kind { message, nothing, closed };
  Kind kind = Kind::nothing;  // nothing: no message within the wait; closed: the peer closed
  std::string text;           // the message, for Kind::message
};

class WebSocket {
 public:
  // Closes (bounded by close_timeout) and waits for the connection's thread to end.
  virtual ~WebSocket() = default;
  // One text message. Throws WebSocketError when the connection has ended or the send failed.
  virtual void send(const std::string& text) = 0;
  // The next incoming text message, waiting at most `wait`. Messages that arrived before the
  // end are still handed out; then a normal close by the peer answers Kind::closed and any
  // other end throws WebSocketError with its cause.
  virtual WebSocketReceived receive(std::chrono::milliseconds wait) = 0;
  // Ends the receive waiting now, or else the next one, at once with Kind::nothing. Safe from
  // any thread: the owner of the connection learns of its own news without a period's delay.
  virtual void wake() = 0;
  // The normal closing handshake, bounded by close_timeout; idempotent.
  virtual void close() = 0;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Opens a connection to `url` (ws:// or wss://) or throws WebSocketError.
  virtual std::unique_ptr<WebSocket> open(const std::string& url,
                                          const WebSocketOptions& options = {}) = 0;
};

std::shared_ptr<WebSocketClient> make_websocket_client();

}  // namespace tovalen
