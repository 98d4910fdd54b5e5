// The page's operations on the dictation history.
#include <exception>
#include <optional>
#include <string>

#include "config/settings.h"
#include "dictation/failure_text.h"
#include "history/history.h"
#include "history/history_store.h"
#include "platform/clipboard.h"

namespace tovalen {

namespace {

Json failed_answer(const std::string& error) {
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

Json History::list() {
  sync_owner();
  Json items = Json::array();
  for (const auto& r : store_->list()) {
    Json item = history_record_json(r);
    // The record keeps the technical text for the retry rule; the user reads it in words.
    if (item.contains("error") && item["error"].is_string())
      item["error"] = user_failure_text(item["error"].get<std::string>());
    items.push_back(std::move(item));
  }
  return Json{{"ok", true}, {"enabled", enabled()}, {"items", std::move(items)}};
}

Json History::retry(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed_answer("bad dictation id");
  try {
    Json answer = retry_one(*key);
    if (answer.value("ok", false) != true && answer.contains("error") &&
        answer["error"].is_string())
      answer["error"] = user_failure_text(answer["error"].get<std::string>());
    return answer;
  } catch (const std::exception& e) {
    return failed_answer(user_failure_text(e.what()));
  }
}

Json History::copy(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed_answer("bad dictation id");
  auto r = store_->get(*key);
  if (!r) return failed_answer("no such dictation");
  if (r->state != HistoryState::done || r->text.empty())
    return failed_answer("the dictation has no text");
  try {
    clipboard_().write_text(r->text);
  } catch (const std::exception& e) {
    return failed_answer(e.what());
  }
  return Json{{"ok", true}};
}

Json History::remove(const Json& id) {
  auto key = id_arg(id);
  if (!key) return failed_answer("bad dictation id");
  if (!store_->remove(*key)) return failed_answer("no such dictation");
  return Json{{"ok", true}};
}

Json History::clear() {
  try {
    store_->clear();
  } catch (const std::exception& e) {
    return failed_answer(e.what());
  }
  return Json{{"ok", true}};
}

Json History::set(const Json& enabled, const Json& options) {
  if (!enabled.is_boolean()) return failed_answer("history_set takes true or false");
  const bool on = enabled.get<bool>();
  cfg_.set(HISTORY_SETTING, on);
  cfg_.save();
  store_->set_keep_texts(on);
  // Off stops keeping new texts; the kept ones go only when the user chose so.
  const bool drop = options.is_object() && options.value("delete_texts", false) == true;
  if (!on && drop) {
    for (const auto& r : store_->list())
      if (r.state == HistoryState::done) store_->remove(r.id);
  }
  return Json{{"ok", true}, {"enabled", on}};
}

Json History::pending() {
  sync_owner();
  return Json{{"ok", true}, {"count", store_->pending_count()}};
}

}  // namespace tovalen
