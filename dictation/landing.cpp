// The stop off the listener: the capture ends on the listener, the text is obtained and landed on
// a thread of its own, so the shortcut stays alive while a service hangs. And the relaunch's
// "show", which waits while a text is on its way to the user's field.
#include <exception>
#include <memory>
#include <string>

#include "base/log.h"
#include "bridge/page.h"
#include "dictation/dictation.h"
#include "dictation/failure_text.h"
#include "dictation/recorder.h"

namespace tovalen {

namespace {

constexpr const char* WARN_PREFIX = "\u26a0\ufe0f ";  // "⚠️ "

}  // namespace

void Dictation::_stop_in_background(const std::string& lang, bool type_text) {
  auto job = std::make_shared<StopJob>();
  try {
    *job = _stop_capture(lang, type_text);
  } catch (...) {
    _stop_failed();
    throw;
  }
  try {
    start_dictation_thread("landing", [this, job] {
      try {
        _finish_stop(*job);
      } catch (const std::exception& e) {
        log(std::string("action 'stop' error: ") + e.what());
        page_.status(WARN_PREFIX + user_failure_text(e.what()));
      } catch (...) {
        log("action 'stop' error: unknown failure");
        page_.status(WARN_PREFIX + std::string("unknown failure"));
      }
    });
  } catch (...) {
    _finish_stop(*job);  // no thread to be had: the listener lands it itself
  }
}

void Dictation::_relaunch_show() {
  {
    std::lock_guard<std::mutex> lock(land_mu_);
    if (recorder_.rec.on.load() || landings_.load() > 0) {
      // Raised now, the window would take the focus from the field the text is meant for.
      if (!show_deferred_) log("relaunch: the window shows once the dictation's text has landed");
      show_deferred_ = true;
      return;
    }
  }
  links_.show_window();
}

void Dictation::_show_if_deferred() {
  {
    std::lock_guard<std::mutex> lock(land_mu_);
    if (!show_deferred_ || recorder_.rec.on.load() || landings_.load() > 0) return;
    show_deferred_ = false;
  }
  links_.show_window();
}

}  // namespace tovalen
