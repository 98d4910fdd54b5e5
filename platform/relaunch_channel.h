#pragma once
// The relaunch signal between two copies of the program: the running copy listens on a loopback
// port, a second launch connects, sends one short message and ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovalen {

class RelaunchChannel {
 public:
  // What arrived on one connection, and whether the process that sent it runs as this user.
  using SenderAwareHandler = std::function<void(std::string_view message, bool same_user)>;

  virtual ~RelaunchChannel() = default;
  // Listens on 127.0.0.1:`port` and serves one connection at a time for the rest of the process:
  // the connection's first read (at most 16 bytes, within 2 s) goes to `on_message`, then the
  // connection is closed. Returns the reason when the port cannot be had; throws when no socket
  // can be made at all.
  virtual std::string serve(int port, const std::function<void(std::string_view)>& on_message) = 0;
  // The same, telling `on_message` whether the sender runs as this user. The loopback port is
  // open to every user of the machine; where the sender cannot be told, it counts as another.
  virtual std::string serve_knowing_sender(int port, const SenderAwareHandler& on_message) {
    return serve(port, [&on_message](std::string_view m) { on_message(m, false); });
  }
  // Connects to 127.0.0.1:`port` and sends `message`, each step within `timeout`; true when sent.
  virtual bool send(int port, std::string_view message, std::chrono::milliseconds timeout) = 0;
  // Sends as `send` does, then holds the connection until the running copy closes it (it has read
  // the message and seen who sent it), within `timeout`; true when sent and closed by the peer.
  virtual bool send_and_wait(int port, std::string_view message,
                             std::chrono::milliseconds timeout) {
    return send(port, message, timeout);
  }
};

std::shared_ptr<RelaunchChannel> make_relaunch_channel();

}  // namespace tovalen
