// The stop off the listener: the capture ends on the listener, the text is obtained and landed on
// a thread of its own, so the shortcut stays alive while a service hangs. And the relaunch's
// "show", which waits while a text is on its way to the user's field.
#include <exception>
#include <memory>
#include <string>

#include "app/api.h"
#include "base/log.h"
#include "dictation/dictation_threads.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

constexpr const char* WARN_PREFIX = "\u26a0\ufe0f ";  // "⚠️ "

}  // namespace

void Api::_stop_in_background(const std::string& lang, bool type_text) {
  auto job = std::make_shared<StopJob>();
  try {
    *job = _stop_capture(lang, type_text);
  } catch (...) {
    _stop_failed();
    throw;
  }
  try {
    start_dictation_thread(*this, "landing", [this, job] {
      try {
        _finish_stop(*job);
      } catch (const std::exception& e) {
        log(std::string("action 'stop' error: ") + e.what());
        _push_status(WARN_PREFIX + std::string(e.what()));
      } catch (...) {
        log("action 'stop' error: unknown failure");
        _push_status(WARN_PREFIX + std::string("unknown failure"));
      }
    });
  } catch (...) {
    _finish_stop(*job);  // no thread to be had: the listener lands it itself
  }
}

void Api::_relaunch_show() {
  {
    std::lock_guard<std::mutex> lock(_land_mu);
    if (rec.on.load() || _landings.load() > 0) {
      // Raised now, the window would take the focus from the field the text is meant for.
      if (!_show_deferred) log("relaunch: the window shows once the dictation's text has landed");
      _show_deferred = true;
      return;
    }
  }
  try {
    if (auto w = window) w->show();
  } catch (...) {
  }
}

void Api::_show_if_deferred() {
  {
    std::lock_guard<std::mutex> lock(_land_mu);
    if (!_show_deferred || rec.on.load() || _landings.load() > 0) return;
    _show_deferred = false;
  }
  try {
    if (auto w = window) w->show();
  } catch (...) {
  }
}

}  // namespace tovalen
