#include "platform/websocket_inbox.h"

#include <utility>

namespace tovalen {

namespace {
constexpr const char* CLOSED_TEXT = "Connection closed";
}  // namespace

void WebSocketInbox::push(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(std::move(text));
  }
  cv_.notify_all();
}

void WebSocketInbox::end(bool normally, std::string why) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return;
    ended_ = true;
    normally_ = normally;
    why_ = std::move(why);
  }
  cv_.notify_all();
}

bool WebSocketInbox::ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

std::string WebSocketInbox::end_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return end_text_locked();
}

void WebSocketInbox::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

WebSocketReceived WebSocketInbox::receive(std::chrono::milliseconds wait,
                                          const std::function<void()>& idle) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, wait, [this] { return !messages_.empty() || ended_ || woken_; });
  woken_ = false;
  if (messages_.empty() && !ended_ && idle) {
    lock.unlock();
    idle();
    lock.lock();
  }
  if (!messages_.empty()) {
    WebSocketReceived r{WebSocketReceived::Kind::message, std::move(messages_.front())};
    messages_.pop_front();
    return r;
  }
  if (!ended_) return {};
  if (normally_) return {WebSocketReceived::Kind::closed, {}};
  throw WebSocketError(end_text_locked());
}

std::string WebSocketInbox::end_text_locked() const {
  return why_.empty() ? CLOSED_TEXT : why_;
}

}  // namespace tovalen
