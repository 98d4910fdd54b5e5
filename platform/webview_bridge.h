#pragma once
// The page side of the bridge that every web-view backend shares: the script that gives the page
// `window.tovalen.<op>(...args)` as promises, the reading of a posted call, one worker thread per
// call, and the script that settles the call's promise. A backend only carries messages in and
// scripts out; the bridge always answers, never leaving a promise hanging.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.h"

namespace tovalen {

// The script to inject at document start. `post` is the backend's expression that sends one text
// to the native side ("window.webkit.messageHandlers.tovalen.postMessage").
std::string bridge_shim_script(std::string_view post);

// One call as the page posts it: {"id": <integer>, "op": <text>, "args": [...]}.
struct BridgeCall {
  long long id = 0;
  std::string op;         // empty when the message names none
  std::string args_json;  // the arguments as JSON text; "[]" when the message has none
};
// Nothing for a message that is no call (not JSON, not an object, no integer id): it has no
// promise to settle.
std::optional<BridgeCall> read_bridge_call(std::string_view message);

// {"error": text}; the page's promise rejects with `text` as the error's message.
std::string bridge_error_answer(const std::string& text);
// The script that settles call `id` with a JSON answer.
std::string bridge_settle_script(long long id, bool ok, const std::string& answer_json);

// A script of the shape every push and settling script has, `name.path(<JSON values>)`: the
// function's dotted name and its arguments as a JSON array. A backend can run it as one constant
// script that is handed these as data, so the page's engine compiles no new script per push and
// answer (it keeps what it compiled of each distinct script, megabytes over some hundreds).
// Nothing for any other script.
struct ScriptCall {
  std::string callee;     // "window.appStatus"
  std::string args_json;  // "[\"Ready\"]"
};
std::optional<ScriptCall> read_script_call(std::string_view script);

// Runs the bridge for `call` on a thread of its own (a call may block for minutes; several run
// at once) and hands the settling script to `deliver`, from that thread. An exception or an
// answer that is no JSON becomes an error answer; when no thread can be started, `deliver` gets
// the error answer at once, on the calling thread.
void run_bridge_call(const WebView::Bridge& bridge, BridgeCall call,
                     const std::function<void(const std::string& script)>& deliver);

}  // namespace tovalen
