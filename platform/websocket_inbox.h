#pragma once
// What a WebSocket connection has brought its caller, kept for receive(): the text messages in
// the order they came, then how the connection ended. Every WebSocket client hands its news out
// through one, so that a receive answers alike on every platform.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/websocket_client.h"

namespace tovalen {

class WebSocketInbox {
 public:
  // One incoming text message; wakes a waiting receive.
  void push(std::string text);
  // The connection has ended: normally (a close) or with the failure `why` ("" when there is
  // nothing better to say than "Connection closed"). The first end holds; later ones are no news.
  void end(bool normally, std::string why);
  bool ended() const;
  // Why the connection ended, for a send that comes after the end.
  std::string end_text() const;
  // Ends the receive waiting now, or else the next one, at once with nothing.
  void wake();
  // The next message within `wait`; once none is left, Kind::closed after a normal end and
  // WebSocketError with its cause after any other. `idle` runs (without the inbox's lock) when
  // the wait brought neither, before the answer: a client that cannot notice a quiet connection
  // on its own thread may end it there.
  WebSocketReceived receive(std::chrono::milliseconds wait, const std::function<void()>& idle = {});

 private:
  std::string end_text_locked() const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  bool woken_ = false;
  bool ended_ = false;
  bool normally_ = false;
  std::string why_;
};

}  // namespace tovalen
