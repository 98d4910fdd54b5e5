#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

void serve(Api& api, RelaunchChannel& channel, int port) {
  const std::string failure =
      channel.serve_knowing_sender(port, [&api](std::string_view received, bool same_user) {
        switch (relaunch_request(received, same_user)) {
          case RelaunchRequest::none:
            return;
          case RelaunchRequest::show:
            api._relaunch_show();
            return;
          case RelaunchRequest::quit:
            log("relaunch: asked to quit");
            api.do_quit();
            return;
        }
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
