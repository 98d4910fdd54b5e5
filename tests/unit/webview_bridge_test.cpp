// The bridge's platform-neutral half: reading posted calls, settling scripts, error answers,
// and one worker per call that always answers.
#include "platform/webview_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "tests/support/eventually.h"

namespace tovalen {
namespace {

using test::eventually;

TEST(WebViewBridge, ReadsOnlyMessagesThatAreCalls) {
  struct Case {
    const char* message;
    bool call;
    long long id;
    const char* op;
    const char* args;
  } cases[] = {
      {R"({"id":7,"op":"get_state","args":[]})", true, 7, "get_state", "[]"},
      {R"({"id":8,"op":"set_hotkey","args":["he","ctrl+alt+h"]})", true, 8, "set_hotkey",
       R"(["he","ctrl+alt+h"])"},
      {R"({"id":9,"op":"x"})", true, 9, "x", "[]"},
      {R"({"id":10,"args":[1]})", true, 10, "", "[1]"},
      {R"({"id":11,"op":5,"args":[]})", true, 11, "", "[]"},
      {R"({"id":"12","op":"x"})", false, 0, "", ""},
      {R"({"id":1.5,"op":"x"})", false, 0, "", ""},
      {R"({"op":"x"})", false, 0, "", ""},
      {R"([1,2])", false, 0, "", ""},
      {"not json", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto call = read_bridge_call(c.message);
    ASSERT_EQ(call.has_value(), c.call);
    if (!call) continue;
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->op, c.op);
    EXPECT_EQ(call->args_json, c.args);
  }
}

TEST(WebViewBridge, SettleScriptsAndErrorAnswers) {
  EXPECT_EQ(bridge_settle_script(3, true, R"({"ok":true})"),
            R"(window.__tovalenResolve(3,true,{"ok":true}))");
  EXPECT_EQ(bridge_settle_script(4, false, bridge_error_answer("no such operation")),
            R"(window.__tovalenResolve(4,false,{"error":"no such operation"}))");
  // The error text is JSON-escaped, so no text can break out of the script.
  const std::string answer = bridge_error_answer("a\"b</script>\u05d0\n");
  EXPECT_TRUE(Json::accept(answer)) << answer;
  EXPECT_EQ(Json::parse(answer)["error"], "a\"b</script>\u05d0\n");
}

TEST(WebViewBridge, ShimPostsThroughTheBackendsChannel) {
  const std::string shim = bridge_shim_script("window.chrome.webview.postMessage");
  EXPECT_NE(shim.find("window.chrome.webview.postMessage(JSON.stringify({id: id, op: op, args: "
                      "args}))"),
            std::string::npos)
      << shim;
  EXPECT_EQ(shim.find("POST("), std::string::npos);
  EXPECT_NE(shim.find("__tovalenResolve"), std::string::npos);
}

// Collects what the workers deliver, from their threads.
struct Delivered {
  std::mutex mu;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> threads;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& s) {
      std::lock_guard<std::mutex> lock(mu);
      scripts.push_back(s);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return scripts.size();
  }
};

TEST(WebViewBridge, EveryCallIsAnsweredFromAWorkerThread) {
  const WebView::Bridge bridge = [](const std::string& op, const std::string& args) -> std::string {
    if (op == "echo") return R"({"args":)" + args + "}";
    if (op == "broken") return "{not json";
    if (op == "odd") throw 42;
    throw std::runtime_error("unknown operation: " + op);
  };
  struct Case {
    const char* op;
    const char* script;
  } cases[] = {
      {"echo", R"(window.__tovalenResolve(1,true,{"args":[1,"x"]}))"},
      {"broken", R"(window.__tovalenResolve(1,false,{"error":"the bridge answered no JSON"}))"},
      {"odd", R"(window.__tovalenResolve(1,false,{"error":"bridge call failed"}))"},
      {"nope", R"(window.__tovalenResolve(1,false,{"error":"unknown operation: nope"}))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Delivered got;
    run_bridge_call(bridge, BridgeCall{1, c.op, R"([1,"x"])"}, got.sink());
    ASSERT_TRUE(eventually([&] { return got.count() == 1; }));
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.scripts[0], c.script);
    EXPECT_NE(got.threads[0], std::this_thread::get_id());
  }
}

TEST(WebViewBridge, ABlockedCallHoldsUpNoOther) {
  // Shared with the worker, which may outlive a failed test.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const WebView::Bridge bridge = [release](const std::string& op,
                                           const std::string&) -> std::string {
    if (op == "slow")
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return "{}";
  };
  Delivered got;
  run_bridge_call(bridge, BridgeCall{1, "slow", "[]"}, got.sink());
  run_bridge_call(bridge, BridgeCall{2, "fast", "[]"}, got.sink());
  ASSERT_TRUE(eventually([&] { return got.count() == 1; }));
  {
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.scripts[0], "window.__tovalenResolve(2,true,{})");
  }
  release->store(true);
  ASSERT_TRUE(eventually([&] { return got.count() == 2; }));
  std::lock_guard<std::mutex> lock(got.mu);
  EXPECT_EQ(got.scripts[1], "window.__tovalenResolve(1,true,{})");
}

// What a backend may run as a call with data: exactly the scripts that are one call of a named
// function with JSON values, and nothing that would do more or other than that call.
TEST(WebViewBridge, ReadsScriptsThatAreOneCallWithJsonArguments) {
  struct Case {
    std::string script;
    bool call;
    const char* callee;
    const char* args;
  } cases[] = {
      {bridge_settle_script(7, true, R"J({"a":[1,"x)"]})J"), true, "window.__tovalenResolve",
       R"J([7,true,{"a":[1,"x)"]}])J"},
      {"window.appStatus(" + json_string_literal("Ready (\"en\"), 2 left") + ")", true,
       "window.appStatus", R"J(["Ready (\"en\"), 2 left"])J"},
      {"window.appRefresh()", true, "window.appRefresh", "[]"},
      {"$a._b1.c(null)", true, "$a._b1.c", "[null]"},
      {"window.appStatus('single quotes')", false, "", ""},  // not JSON: evaluated as it is
      {"window.a(1);window.b(2)", false, "", ""},            // two calls
      {"window.a(1)(2)", false, "", ""},                     // a call of what a call answers
      {"window.a(1) + window.b(2)", false, "", ""},
      {"window.a(x)", false, "", ""},  // a variable, not a value
      {"window.a(1,)", false, "", ""},
      {"(window.a)(1)", false, "", ""},
      {"window..a(1)", false, "", ""},
      {"window.a.(1)", false, "", ""},
      {"1a(1)", false, "", ""},
      {"window[\"a\"](1)", false, "", ""},
      {"window.a (1)", false, "", ""},
      {"window.a(1", false, "", ""},
      {"document.title = \"x\"", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::optional<ScriptCall> got = read_script_call(c.script);
    ASSERT_EQ(got.has_value(), c.call);
    if (!got) continue;
    EXPECT_EQ(got->callee, c.callee);
    EXPECT_EQ(got->args_json, c.args);
  }
}

}  // namespace
}  // namespace tovalen
