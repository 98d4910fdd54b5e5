#include "bridge/dispatch.h"

#include <functional>
#include <map>

#include "app/api.h"

namespace tovalen {

namespace {

struct Operation {
  std::size_t arity;  // most arguments it takes; missing ones arrive as null
  std::function<Json(Api&, const Json& args)> run;
};

const Json& arg(const Json& args, std::size_t i) {
  static const Json none;
  return i < args.size() ? args[i] : none;
}

// Every operation the page may call. Names with a leading underscore never appear here.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"get_state", {0, [](Api& a, const Json&) { return a.get_state(); }}},
      {"get_presets", {0, [](Api& a, const Json&) { return a.get_presets(); }}},
      {"set_intro_seen", {0, [](Api& a, const Json&) { return a.set_intro_seen(); }}},
      {"set_mode", {1, [](Api& a, const Json& x) { return a.set_mode(arg(x, 0)); }}},
      {"fit_height",
       {1,
        [](Api& a, const Json& x) {
          a.fit_height(arg(x, 0));
          return Json();
        }}},
      {"account_lookup", {1, [](Api& a, const Json& x) { return a.account_lookup(arg(x, 0)); }}},
      {"account_register",
       {4,
        [](Api& a, const Json& x) {
          return a.account_register(arg(x, 0), arg(x, 1), arg(x, 2), arg(x, 3));
        }}},
      {"account_login",
       {2, [](Api& a, const Json& x) { return a.account_login(arg(x, 0), arg(x, 1)); }}},
      {"account_reset_send",
       {1, [](Api& a, const Json& x) { return a.account_reset_send(arg(x, 0)); }}},
      {"account_reset_confirm",
       {3, [](Api& a,
              const Json& x) { return a.account_reset_confirm(arg(x, 0), arg(x, 1), arg(x, 2)); }}},
      {"logout", {1, [](Api& a, const Json& x) { return a.logout(arg(x, 0)); }}},
      {"record_hotkey", {0, [](Api& a, const Json&) { return a.record_hotkey(); }}},
      {"set_hotkey", {2, [](Api& a, const Json& x) { return a.set_hotkey(arg(x, 0), arg(x, 1)); }}},
      {"view_logs", {0, [](Api& a, const Json&) { return a.view_logs(); }}},
      {"do_update", {0, [](Api& a, const Json&) { return a.do_update(); }}},
      {"history_list", {0, [](Api& a, const Json&) { return a.history_list(); }}},
      {"history_retry", {1, [](Api& a, const Json& x) { return a.history_retry(arg(x, 0)); }}},
      {"history_copy", {1, [](Api& a, const Json& x) { return a.history_copy(arg(x, 0)); }}},
      {"history_delete", {1, [](Api& a, const Json& x) { return a.history_delete(arg(x, 0)); }}},
      {"history_clear", {0, [](Api& a, const Json&) { return a.history_clear(); }}},
      {"history_set",
       {2, [](Api& a, const Json& x) { return a.history_set(arg(x, 0), arg(x, 1)); }}},
      {"history_pending", {0, [](Api& a, const Json&) { return a.history_pending(); }}},
      {"paste_last", {0, [](Api& a, const Json&) { return a.paste_last(); }}},
      {"start_at_login_get", {0, [](Api& a, const Json&) { return a.start_at_login_get(); }}},
      {"start_at_login_set",
       {1, [](Api& a, const Json& x) { return a.start_at_login_set(arg(x, 0)); }}},
  };
  return table;
}

}  // namespace

Json Api::_dispatch(const std::string& op, const Json& args) {
  const auto& table = operations();
  auto it = table.find(op);
  if (it == table.end()) throw BridgeError("unknown operation: " + op);
  if (!args.is_array() && !args.is_null()) throw BridgeError(op + ": arguments must be a list");
  const Json list = args.is_null() ? Json::array() : args;
  if (list.size() > it->second.arity)
    throw BridgeError(op + " takes at most " + std::to_string(it->second.arity) +
                      " argument(s), got " + std::to_string(list.size()));
  return it->second.run(*this, list);
}

WebView::Bridge make_bridge(Api& api) {
  return [&api](const std::string& op, const std::string& args_json) {
    Json args;
    try {
      args = parse_json_or_throw(args_json);
    } catch (const std::exception&) {
      throw BridgeError(op + ": arguments are not JSON");
    }
    return json_text(api._dispatch(op, args));
  };
}

}  // namespace tovalen
