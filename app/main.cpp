// The program's entry: start-up, single instance, the application object, the main window, the
// tray and the GUI loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/api.h"
#include "app/startup.h"
#include "app/tray.h"
#include "base/broken_pipe.h"
#include "base/crash.h"
#include "base/log.h"
#include "base/path_utf8.h"
#include "base/process_end.h"
#include "base/stop_signal.h"
#include "base/threads.h"
#include "bridge/dispatch.h"
#include "config/paths.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "platform/tray_icon.h"
#include "platform/webview.h"

namespace tovalen {
namespace {

const char* const WINDOW_TITLE = "Tovalen";
constexpr int WINDOW_WIDTH = 560;
constexpr int WINDOW_HEIGHT = 760;
constexpr int WINDOW_MIN_WIDTH = 460;
constexpr int WINDOW_MIN_HEIGHT = 600;
const char* const WINDOW_BACKGROUND = "#e3d4ba";

// Background threads may still be using what main owns: end without running destructors.
[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  end_process_now(0);
}

// --quit-running: an installer's request that the running copy end, as its tray's Quit ends it.
// Touches neither the running copy's logs nor its settings; exit status 0 once no copy runs.
[[noreturn]] void quit_running(Platform& platform) {
  log("asking the running copy to quit");
  const bool gone = _quit_running_instance(*platform.single_instance(),
                                           *platform.relaunch_channel(), ipc_port(), QUIT_WAIT);
  log(gone ? "no copy runs" : "the running copy did not quit");
  std::fflush(stdout);
  std::fflush(stderr);
  end_process_now(gone ? 0 : 1);
}

int run(int argc, char** argv) {
  crash_handlers_install();
  ignore_broken_pipe();
  Platform platform = make_platform();
  if (argc == 2 && std::string(argv[1]) == QUIT_RUNNING_ARG) quit_running(platform);
  AppPaths paths = default_paths(*platform.system_info());

  // The check comes before the log files are touched: a second launch must leave the running
  // copy's startup.log and crash.log alone, so its own lines go to the console only.
  const bool only_copy = _single_instance(*platform.single_instance());
  if (only_copy) {
    crash_log_open(utf8_of_path(crash_log_path(paths)));
    log_open_file(utf8_of_path(log_path(paths)));
  }
  log(std::string("process started (packaged: ") + (TOVALEN_PACKAGED ? "true" : "false") + ")");
  log("main() enter");
  if (!only_copy) {
    log("another instance already running -> signal it to show its window + exit");
    _signal_running_instance(*platform.relaunch_channel(), ipc_port());
    end_process();
  }

  log("loading web view");
  std::shared_ptr<WebView> window = platform.webview();
  log("web view loaded; building Api");
  auto* api = new Api(std::move(platform), paths);  // lives until the process ends

  log("creating window (loads ui/index.html)\u2026");
  WindowSpec ws;
  ws.title = WINDOW_TITLE;
  ws.page = ui_index(api->paths);
  ws.width = WINDOW_WIDTH;
  ws.height = WINDOW_HEIGHT;
  ws.min_width = WINDOW_MIN_WIDTH;
  ws.min_height = WINDOW_MIN_HEIGHT;
  ws.background = WINDOW_BACKGROUND;
  // The opener may wait seconds for the browser; the GUI thread does not.
  ws.open_link = [api](const std::string& uri) {
    start_thread("open link", [api, uri] {
      try {
        api->platform.shell()->open_file(uri);
      } catch (const std::exception& e) {
        log(std::string("cannot open the link in the browser: ") + e.what());
      }
    });
  };
  window->create(ws, make_bridge(*api));
  api->window = window;
  log("window object created");
  window->on_closing([api] { return api->on_closing(); });
  // The session's end or a `kill` quits as the tray's Quit does, so the clipboard is handed over.
  on_stop_request([api] { api->do_quit(); });

  log("starting tray\u2026");
  try {
    api->tray = _start_tray(*api);
    log("tray started");
  } catch (const std::exception& e) {
    log(std::string("tray unavailable: ") + e.what());
  } catch (...) {
    log("tray unavailable: unknown failure");
  }
  if (!api->tray) {
    try {
      api->notifier = _start_notifier(*api);
    } catch (const std::exception& e) {
      log(std::string("notifications unavailable: ") + e.what());
    }
  }

  log("entering GUI loop");
  window->run([api] { api->on_start(); });
  log("GUI loop returned: window closed");
  api->typist._hand_over_clipboard();

  if (auto notes = api->_notifier()) {
    try {
      notes->stop();
    } catch (...) {
    }
  }
  end_process();
}

}  // namespace
}  // namespace tovalen

int main(int argc, char** argv) {
  return tovalen::run(argc, argv);
}
