#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/api.h"
#include "app/deployment.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/threads.h"
#include "platform/relaunch_channel.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

const char RELAUNCH_MESSAGE[] = "show";  // 4 bytes, no terminator on the wire
constexpr auto SIGNAL_TIMEOUT = std::chrono::milliseconds(2000);

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void serve(Api& api, RelaunchChannel& channel, int port) {
  const std::string failure = channel.serve(port, [&api](std::string_view received) {
    if (!relaunch_shows(received)) return;
    api._relaunch_show();
  });
  // Console only: the log file stays free of it.
  std::printf("[ipc] disabled: %s\n", failure.c_str());
  std::fflush(stdout);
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

void Api::start_ipc() {
  // Without the facility (a test's platform) there is simply no relaunch signal.
  std::shared_ptr<RelaunchChannel> channel =
      platform.relaunch_channel ? platform.relaunch_channel() : nullptr;
  if (!channel) return;
  const int port = ipc_port();
  start_thread("relaunch-server", [this, channel, port] { serve(*this, *channel, port); });
}

bool Api::on_closing() {
  if (quitting.load()) return true;
  try {
    if (window) window->hide();
  } catch (...) {
  }
  return false;
}

void Api::on_start() {
  log("on_start() enter (webview ready)");
  start_thread("reauth", [this] { _reauth(); });
  log("ensure_listening");
  _ensure_listening();
  log("start update-check thread");
  _start_update_check();
  log("start relaunch IPC");
  start_ipc();
  _rec_hide();
  _history_recover();
  _announce_installed();
  log("on_start() done");
}

}  // namespace tovalen
