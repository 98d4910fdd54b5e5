#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/api.h"
#include "base/log.h"
#include "base/threads.h"
#include "platform/relaunch_channel.h"
#include "platform/system_info.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

void serve(Api& api, RelaunchChannel& channel, int port) {
  const std::string failure =
      channel.serve_knowing_sender(port, [&api](std::string_view received, bool same_user) {
        switch (relaunch_request(received, same_user)) {
          case RelaunchRequest::none:
            return;
          case RelaunchRequest::show:
            api.dictation._relaunch_show();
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

void Api::_raise_window() {
  try {
    if (auto w = window) w->show();
  } catch (...) {
  }
}

void Api::on_start() {
  log("on_start() enter (webview ready)");
  start_thread("reauth", [this] { account._reauth(); });
  log("ensure_listening");
  _ensure_listening();
  log("start update-check thread");
  updater._start_update_check();
  log("start relaunch IPC");
  start_ipc();
  _rec_hide();
  history.recover();
  updater._announce_installed();
  log("on_start() done");
}

}  // namespace tovalen
