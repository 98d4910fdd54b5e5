// The page's operations on the dictation history, and pasting the last text again.
#include <exception>
#include <string>

#include "app/api.h"
#include "base/clock.h"
#include "base/log.h"
#include "dictation/failure_text.h"
#include "history/history_store.h"
#include "platform/clipboard.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

constexpr int FOCUS_BACK_CHECKS = 100;  // up to 2 s for the focus to leave our hidden window
constexpr double FOCUS_BACK_STEP = 0.02;

Json failed(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

// The id argument: a text of the form the history gives its records, or nothing.
std::optional<std::string> id_arg(const Json& id) {
  if (!id.is_string()) return std::nullopt;
  std::string s = id.get<std::string>();
  if (!valid_history_id(s)) return std::nullopt;
  return s;
}

}  // namespace

Json Api::history_list() {
  _history_sync_owner();
  Json items = Json::array();
  for (const auto& r : history->list()) {
    Json item = history_record_json(r);
    // The record keeps the technical text for the retry rule; the user reads it in words.
    if (item.contains("error") && item["error"].is_string())
      item["error"] = user_failure_text(item["error"].get<std::string>());
    items.push_back(std::move(item));
  }
  return Json{{"ok", true}, {"enabled", _history_enabled()}, {"items", std::move(items)}};
}

Json Api::history_retry(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed("bad dictation id");
  try {
    Json answer = _history_retry_one(*key);
    if (answer.value("ok", false) != true && answer.contains("error") &&
        answer["error"].is_string())
      answer["error"] = user_failure_text(answer["error"].get<std::string>());
    return answer;
  } catch (const std::exception& e) {
    return failed(user_failure_text(e.what()));
  }
}

Json Api::history_copy(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed("bad dictation id");
  auto r = history->get(*key);
  if (!r) return failed("no such dictation");
  if (r->state != HistoryState::done || r->text.empty()) return failed("the dictation has no text");
  try {
    clipboard().write_text(r->text);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return Json{{"ok", true}};
}

Json Api::history_delete(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed("bad dictation id");
  if (!history->remove(*key)) return failed("no such dictation");
  return Json{{"ok", true}};
}

Json Api::history_clear() {
  try {
    history->clear();
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return Json{{"ok", true}};
}

Json Api::history_set(const Json& enabled, const Json& options) {
  if (!enabled.is_boolean()) return failed("history_set takes true or false");
  const bool on = enabled.get<bool>();
  cfg.set(HISTORY_SETTING, on);
  cfg.save();
  history->set_keep_texts(on);
  // Off stops keeping new texts; the kept ones go only when the user chose so.
  const bool remove = options.is_object() && options.value("delete_texts", false) == true;
  if (!on && remove) {
    for (const auto& r : history->list())
      if (r.state == HistoryState::done) history->remove(r.id);
  }
  return Json{{"ok", true}, {"enabled", on}};
}

Json Api::history_pending() {
  _history_sync_owner();
  return Json{{"ok", true}, {"count", history->pending_count()}};
}

Json Api::paste_last() {
  auto text = history->last_text();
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
