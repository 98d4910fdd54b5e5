// The single-instance check and the sending side of the relaunch signal (the "show" of a second
// launch, the "quit" of an installer): they stand apart from the application object and link
// without it, so a second launch runs only these.
#include <chrono>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/environment.h"
#include "config/deployment.h"
#include "platform/relaunch_channel.h"
#include "platform/single_instance.h"

namespace tovalen {

namespace {

const char RELAUNCH_MESSAGE[] = "show";  // 4 bytes, no terminator on the wire
const char QUIT_MESSAGE[] = "quit";
constexpr auto SIGNAL_TIMEOUT = std::chrono::milliseconds(2000);
// The running copy reads the request, then quits; the sender waits for it to close the
// connection this long.
constexpr auto QUIT_SIGNAL_TIMEOUT = std::chrono::milliseconds(5000);
constexpr auto QUIT_POLL = std::chrono::milliseconds(100);

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

int ipc_port() {
  static const int port = [] {
    const auto env = env_var("TOVALEN_IPC_PORT");
    return ipc_port_value(env ? env->c_str() : nullptr, PACKAGED_BUILD, IPC_PORT);
  }();
  return port;
}

bool relaunch_shows(std::string_view received) {
  return !trimmed(received).empty();
}

RelaunchRequest relaunch_request(std::string_view received, bool same_user) {
  const std::string_view what = trimmed(received);
  if (what.empty()) return RelaunchRequest::none;
  if (same_user && what == QUIT_MESSAGE) return RelaunchRequest::quit;
  return RelaunchRequest::show;
}

bool _single_instance(SingleInstance& facility) {
  try {
    return facility.acquire(INSTANCE_NAME);
  } catch (...) {
    // A check that cannot run never keeps the program from starting.
    return true;
  }
}

bool _signal_running_instance(RelaunchChannel& channel, int port) {
  try {
    return channel.send(port, std::string_view(RELAUNCH_MESSAGE, sizeof RELAUNCH_MESSAGE - 1),
                        SIGNAL_TIMEOUT);
  } catch (...) {
    return false;
  }
}

bool _quit_running_instance(SingleInstance& facility, RelaunchChannel& channel, int port,
                            std::chrono::milliseconds limit) {
  if (_single_instance(facility)) return true;
  bool asked = false;
  try {
    asked = channel.send_and_wait(port, std::string_view(QUIT_MESSAGE, sizeof QUIT_MESSAGE - 1),
                                  QUIT_SIGNAL_TIMEOUT);
  } catch (...) {
  }
  if (!asked) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The running copy's name comes free when its process ends.
    if (_single_instance(facility)) return true;
    std::this_thread::sleep_for(QUIT_POLL);
  }
  return false;
}

}  // namespace tovalen
