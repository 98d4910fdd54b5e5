// The bridge table, the state operations and the page pushes, against an Api over fakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "app/state_ops.h"
#include "tests/unit/app_api_fixture.h"

namespace tovalen {
namespace {

using BridgeTest = AppApiTest;

// Names are matched exactly, upper and lower case included. Some of these exist as C++ methods,
// such as `_push_status`, which other tests here call directly; the page must still not reach them
// by name.
TEST_F(BridgeTest, UnknownOperationsAndPrivateNamesAreRejected) {
  for (const char* op : {"no_such_op", "", "_dispatch", "_push_status", "_account_active",
                         "_ensure_listening", "_reauth", "hotkey_busy", "Get_State"}) {
    SCOPED_TRACE(op);
    EXPECT_THROW(api_->_dispatch(op, Json::array()), BridgeError);
  }
}

// The window is attached first, so that a fit_height that ran in spite of its bad arguments would
// leave a size behind for the last check to find.
TEST_F(BridgeTest, BadArgumentsAreRejectedBeforeTheOperationRuns) {
  attach_window();
  struct Case {
    const char* op;
    Json args;
  };
  const std::vector<Case> cases = {
      {"fit_height", Json::object()},           // not a list
      {"fit_height", "700"},                    // not a list
      {"fit_height", Json::array({700, 800})},  // one too many
      {"get_state", Json::array({1})},
      {"set_hotkey", Json::array({"yi", "alt+v", "x"})},
      {"account_register", Json::array({1, 2, 3, 4, 5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_THROW(api_->_dispatch(c.op, c.args), BridgeError);
  }
  EXPECT_TRUE(window_->sizes().empty()) << "a rejected fit_height must not resize";
}

// A list that is too short is filled up with null, and null in place of the list counts as an
// empty one. Only surplus arguments are refused, so each operation has to cope with null itself.
TEST_F(BridgeTest, MissingArgumentsArriveAsNull) {
  EXPECT_EQ(api_->_dispatch("set_mode", Json::array()), (Json{{"ok", true}, {"mode", "cloud"}}));
  EXPECT_EQ(api_->_dispatch("set_mode", Json()), (Json{{"ok", true}, {"mode", "cloud"}}));
  attach_window();
  // A null height has no target, so the attached window keeps its size and the answer is null.
  EXPECT_TRUE(api_->_dispatch("fit_height", Json::array()).is_null());
  EXPECT_TRUE(window_->sizes().empty());
}

// On this path both the arguments and the answer are JSON text: "[700]" goes in, "null" comes out,
// and the window becomes 752 high. Text that does not parse, like "[1,", must surface as a
// BridgeError, the same as an unknown operation.
TEST_F(BridgeTest, TheWindowBridgeSpeaksJsonText) {
  attach_window();
  window_->create(WindowSpec{}, make_bridge(*api_));
  EXPECT_EQ(window_->call("fit_height", "[700]"), "null");
  EXPECT_EQ(window_->sizes(), (std::vector<std::pair<int, int>>{{560, 752}}));
  EXPECT_EQ(window_->call("set_mode", R"(["local"])"), R"({"ok":true,"mode":"cloud"})");
  EXPECT_EQ(window_->call("get_presets", "[]"),
            R"(["alt+v","alt+b","alt+n","ctrl+alt+y","ctrl+alt+h","ctrl+alt+e",)"
            R"("ctrl+shift+y","ctrl+shift+h","ctrl+shift+e","ctrl+alt+space","win+alt+space"])");
  EXPECT_THROW(window_->call("get_presets", "[1,"), BridgeError);
  EXPECT_THROW(window_->call("nope", "[]"), BridgeError);
}

// The target is the height cut to a whole number, plus 52, held between 600 and 980: 927.9 gives
// 927 and then 979, 548 gives exactly 600, and 950 would give 1002 and so becomes 980. A text
// counts only if it is a whole number, with a sign or white space around it allowed; the number
// 927.9 passes, the text "927.9" does not.
TEST(FitHeight, TargetHeights) {
  struct Case {
    Json h;
    // No value means that the argument is no height, and the window is then left alone.
    std::optional<int> height;
  };
  // 1e300 and the 23-digit text fit no int, so they must be limited before any conversion to one;
  // converting such a double directly is undefined behaviour in C++.
  const std::vector<Case> cases = {
      {100, 600},
      {700, 752},
      {927.9, 979},
      {950, 980},
      {548, 600},
      {549, 601},
      {928, 980},
      {-927.9, 600},
      {0.99, 600},
      {1e300, 980},
      {-1e300, 600},
      {"700", 752},
      {" 700\n", 752},
      {"+700", 752},
      {"-5", 600},
      {"99999999999999999999999", 980},
      {"927.9", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"7 0", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({700}), std::nullopt},
      {Json{{"h", 700}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h.dump());
    EXPECT_EQ(fit_height_target(c.h), c.height);
  }
}

TEST_F(BridgeTest, FitHeightResizesTheWindowOnlyForHeights) {
  api_->fit_height(700);  // no window yet: nothing happens, nothing fails
  attach_window();
  // The answer is null whether or not the window was resized, so only the recorded sizes tell the
  // cases apart: seven calls leave five entries, with none for "abc" and true, while the text
  // "812" gives 864.
  for (const Json& h : std::vector<Json>{100, 700, 927.9, 950, "abc", "812", true})
    EXPECT_TRUE(api_->_dispatch("fit_height", Json::array({h})).is_null());
  EXPECT_EQ(window_->sizes(), (std::vector<std::pair<int, int>>{
                                  {560, 600}, {560, 752}, {560, 979}, {560, 980}, {560, 864}}));
}

TEST_F(BridgeTest, GetStateWithoutAccountHasEmptyTextsAndTheDefaultShortcuts) {
  const Json want = {
      {"account", {{"email", ""}, {"name", ""}, {"token", ""}}},
      {"mode", "cloud"},
      {"hotkeys", {{"yi", "ctrl+alt+y"}, {"he", "ctrl+alt+h"}, {"en", "ctrl+alt+e"}}},
      {"tray", false},
      {"intro_seen", false}};
  // The JSON texts are compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(api_->_dispatch("get_state", Json::array()).dump(), want.dump());
  // Seen once, it stays seen: in the settings file, for the next start too.
  EXPECT_EQ(api_->_dispatch("set_intro_seen", Json::array()), (Json{{"ok", true}}));
  EXPECT_EQ(api_->_dispatch("get_state", Json::array())["intro_seen"], true);
  std::ifstream saved(dir_ / "settings.json");
  EXPECT_EQ(Json::parse(saved).value("intro_seen", Json()), true);
  EXPECT_FALSE(api_->account._account_active());
  EXPECT_FALSE(api_->_listening.load());
}

// The stored account has its keys in another order and a number as token; the answer has a fixed
// order and an empty text for the token. A shortcut that was never set falls back to its default,
// but one stored as "" or null comes out empty and does not get the default back.
TEST_F(BridgeTest, GetStateTakesTheStoredAccountAndShortcuts) {
  api_->cfg.set("account",
                Json{{"name", "\u05e9\u05e8\u05d4"}, {"email", "s@x.org"}, {"token", 42}});
  api_->cfg.set("hotkey_he", "");
  api_->cfg.set("hotkey_en", nullptr);
  const Json state = api_->get_state();
  EXPECT_EQ(state["account"].dump(),
            Json({{"email", "s@x.org"}, {"name", "\u05e9\u05e8\u05d4"}, {"token", ""}}).dump());
  EXPECT_EQ(state["hotkeys"].dump(), Json({{"yi", "ctrl+alt+y"}, {"he", ""}, {"en", ""}}).dump());
  EXPECT_FALSE(api_->account._account_active()) << "a token that is no text does not sign in";

  api_->cfg.set("account", Json{{"email", "s@x.org"}, {"token", "t0k"}});
  EXPECT_TRUE(api_->account._account_active());
  EXPECT_EQ(api_->get_state()["account"]["token"], "t0k");
  // The stored account may be no object at all; it must then read as signed out with empty texts,
  // without an exception.
  api_->cfg.set("account", "garbage");
  EXPECT_FALSE(api_->account._account_active());
  EXPECT_EQ(api_->get_state()["account"]["email"], "");
}

TEST_F(BridgeTest, SetModeChangesNothingAndWritesNoSettings) {
  for (const Json& m : std::vector<Json>{"local", nullptr, 5, Json::object()}) {
    EXPECT_EQ(api_->set_mode(m).dump(), R"({"ok":true,"mode":"cloud"})");
  }
  EXPECT_EQ(api_->cfg.text("mode"), "cloud");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

// The list is asked for twice, directly and through the bridge, so a list that grew or changed
// between calls would fail the second comparison.
TEST_F(BridgeTest, PresetsAreTheElevenCombosInOrderOnEveryCall) {
  const Json want = {"alt+v",        "alt+b",          "alt+n",        "ctrl+alt+y",
                     "ctrl+alt+h",   "ctrl+alt+e",     "ctrl+shift+y", "ctrl+shift+h",
                     "ctrl+shift+e", "ctrl+alt+space", "win+alt+space"};
  EXPECT_EQ(api_->get_presets(), want);
  EXPECT_EQ(api_->_dispatch("get_presets", Json::array()), want);
  // Each default shortcut must itself be one of the presets.
  for (const char* key : {"hotkey_yi", "hotkey_he", "hotkey_en"})
    EXPECT_NE(std::find(want.begin(), want.end(), DEFAULTS()[key]), want.end()) << key;
}

// `window_` exists in the fixture but is not attached, so the Api's own window is null and each
// push must simply return.
TEST_F(BridgeTest, PushesSendNothingWithoutAWindow) {
  api_->_push_status("x");
  api_->_push_last("y");
  api_->_push_refresh();
  EXPECT_TRUE(window_->scripts().empty());
}

TEST_F(BridgeTest, PushesWriteJsonStringLiteralsWithEscapes) {
  attach_window();
  api_->_push_status("\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026");
  api_->_push_last("say \"hi\"\n\U0001F600 </script>");
  api_->_push_refresh();
  EXPECT_EQ(
      window_->scripts(),
      (std::vector<std::string>{
          R"(window.appStatus("\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026"))",
          R"(window.appLast("say \"hi\"\n\ud83d\ude00 </script>"))", "window.appRefresh()"}));
}

TEST_F(BridgeTest, PushFailuresAreSwallowed) {
  attach_window();
  window_->fail_eval = true;
  EXPECT_NO_THROW(api_->_push_status("x"));
  EXPECT_NO_THROW(api_->_push_last("x"));
  EXPECT_NO_THROW(api_->_push_refresh());
  // These bytes are not valid UTF-8, so here the failure can already come from writing the JSON
  // literal, before the window is asked to run anything.
  EXPECT_NO_THROW(api_->_push_status(std::string("\xff\xfe bad utf-8")));
}

}  // namespace
}  // namespace tovalen
