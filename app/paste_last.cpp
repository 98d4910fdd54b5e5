// Pasting the last dictation's text again, into the window the user was in before ours.
#include <exception>
#include <string>

#include "app/api.h"
#include "base/clock.h"
#include "base/log.h"
#include "history/history_store.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

constexpr int FOCUS_BACK_CHECKS = 100;  // up to 2 s for the focus to leave our hidden window
constexpr double FOCUS_BACK_STEP = 0.02;

Json failed(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

}  // namespace

Json Api::paste_last() {
  auto text = history.store().last_text();
  if (!text) return failed("no dictation to paste");
  // A dictation owns the typed-text state while it records; pasting now would break its diff.
  if (rec.on.load()) return failed("a dictation is under way");
  try {
    // Called from our own page, the focus is ours: the text is meant for the window before it.
    if (!_focus_is_ours() || _give_focus_back()) {
      typist.paste_last(*text);
    } else {
      return failed("no other window to paste into");
    }
  } catch (const std::exception& e) {
    log(std::string("paste last dictation failed: ") + e.what());
    return failed(e.what());
  }
  return Json{{"ok", true}};
}

bool Api::_give_focus_back() {
  try {
    if (auto w = window) w->hide();
  } catch (...) {
    return false;
  }
  // The window manager gives the focus to the window that had it before ours.
  for (int n = 0; n < FOCUS_BACK_CHECKS; ++n) {
    if (!_focus_is_ours()) return true;
    clock().sleep_s(FOCUS_BACK_STEP);
  }
  return !_focus_is_ours();
}

}  // namespace tovalen
