// The single-instance check and the sending side of the relaunch signal: all that a second
// launch runs, so they stand apart from the application object and link without it.
#include <chrono>
#include <string>

#include "app/deployment.h"
#include "app/startup.h"
#include "base/environment.h"
#include "platform/relaunch_channel.h"
#include "platform/single_instance.h"

namespace tovalen {

namespace {

const char RELAUNCH_MESSAGE[] = "show";  // 4 bytes, no terminator on the wire
constexpr auto SIGNAL_TIMEOUT = std::chrono::milliseconds(2000);

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
  while (!received.empty() && is_ascii_space(received.front())) received.remove_prefix(1);
  while (!received.empty() && is_ascii_space(received.back())) received.remove_suffix(1);
  return !received.empty();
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

}  // namespace tovalen
