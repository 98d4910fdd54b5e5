#include "platform/webview_bridge.h"

#include <stdexcept>

#include "base/json_text.h"
#include "base/threads.h"

namespace tovalen {

namespace {

constexpr std::string_view POST_MARK = "POST";
constexpr const char* FALLBACK_ERROR = R"({"error":"bridge call failed"})";

// `window.tovalen` is a Proxy: any property is an operation that posts {id, op, args} and answers
// a Promise; `__tovalenResolve(id, ok, answer)` settles it. A failed call rejects with an Error
// whose message is the failure's text.
constexpr std::string_view SHIM = R"JS((function () {
  if (window.tovalen) return;
  var pending = new Map();
  var next = 1;
  Object.defineProperty(window, '__tovalenResolve', {
    value: function (id, ok, answer) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(answer);
      else p.reject(new Error(answer && typeof answer.error === 'string' ? answer.error
                                                                         : 'bridge call failed'));
    }
  });
  function call(op, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, {resolve: resolve, reject: reject});
      try {
        POST(JSON.stringify({id: id, op: op, args: args}));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }
  var bridge = new Proxy({}, {
    get: function (_target, op) {
      // Not operations: lets the object be awaited, printed and inspected.
      if (typeof op !== 'string' || op === 'then' || op === 'toJSON') return undefined;
      return function () { return call(op, Array.prototype.slice.call(arguments)); };
    }
  });
  Object.defineProperty(window, 'tovalen', {value: bridge});
})();)JS";

}  // namespace

std::string bridge_shim_script(std::string_view post) {
  std::string script(SHIM);
  const std::size_t at = script.find(POST_MARK);
  script.replace(at, POST_MARK.size(), post);
  return script;
}

std::optional<BridgeCall> read_bridge_call(std::string_view message) {
  const Json call = parse_json(message);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer())
    return std::nullopt;
  BridgeCall out;
  out.id = call["id"].get<long long>();
  out.op = text_member(call, "op");
  out.args_json = json_text(call.contains("args") ? call["args"] : Json::array());
  return out;
}

std::string bridge_error_answer(const std::string& text) {
  try {
    return json_text(Json{{"error", text}});
  } catch (...) {
    return FALLBACK_ERROR;
  }
}

std::string bridge_settle_script(long long id, bool ok, const std::string& answer_json) {
  return "window.__tovalenResolve(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         answer_json + ")";
}

namespace {

bool name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9');
}

// A dotted path of identifiers: "window.appStatus", "__tovalenResolve".
bool dotted_name(std::string_view s) {
  bool at_start = true;
  for (char c : s) {
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (at_start ? name_start(c) : name_char(c)) {
      at_start = false;
    } else {
      return false;
    }
  }
  return !at_start;
}

}  // namespace

std::optional<ScriptCall> read_script_call(std::string_view script) {
  const std::size_t open = script.find('(');
  if (open == std::string_view::npos || script.empty() || script.back() != ')') return std::nullopt;
  const std::string_view callee = script.substr(0, open);
  if (!dotted_name(callee)) return std::nullopt;
  // The arguments are JSON values only when, in brackets, they are one JSON array: anything
  // else between the parentheses (a second call, an expression) fails to parse.
  std::string args = "[";
  args.append(script.substr(open + 1, script.size() - open - 2));
  args += ']';
  if (!Json::accept(args)) return std::nullopt;
  return ScriptCall{std::string(callee), std::move(args)};
}

void run_bridge_call(const WebView::Bridge& bridge, BridgeCall call,
                     const std::function<void(const std::string& script)>& deliver) {
  try {
    const std::string name = "bridge " + call.op;
    start_thread(name, [bridge, call = std::move(call), deliver] {
      bool ok = false;
      std::string answer;
      try {
        answer = bridge(call.op, call.args_json);
        // A malformed answer would break the settling script and leave the promise hanging.
        if (!Json::accept(answer)) throw std::runtime_error("the bridge answered no JSON");
        ok = true;
      } catch (const std::exception& e) {
        answer = bridge_error_answer(e.what());
      } catch (...) {
        answer = bridge_error_answer("bridge call failed");
      }
      deliver(bridge_settle_script(call.id, ok, answer));
    });
  } catch (const std::exception& e) {
    // No thread for the call (out of threads or memory): the page still gets its answer.
    deliver(bridge_settle_script(call.id, false, bridge_error_answer(e.what())));
  }
}

}  // namespace tovalen
