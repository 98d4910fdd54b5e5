// Committing, capturing and probing shortcuts, and the key-name tables behind them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/api.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

const std::string BUSY =
    "\u05d3\u05d9 \u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d0\u05e4\u05bf\u05e9\u05e8 \u05e9\u05d5\u05d9\u05df \u05d2\u05e2\u05e0\u05d9\u05e6\u05d8 "
    "\u05d3\u05d5\u05e8\u05da \u05d0\u05df \u05d0\u05e0\u05d3\u05e2\u05e8 "
    "\u05e4\u05bc\u05e8\u05d0\u05b8\u05d2\u05e8\u05d0\u05dd";
const std::string USED_FOR =
    "\u05e9\u05d5\u05d9\u05df \u05d2\u05e2\u05e0\u05d9\u05e6\u05d8 \u05e4\u05bf\u05d0\u05b7\u05e8 ";

// A keyboard that records each hot-key probe and each capture.
class ProbeKeyboard : public FakeKeyboard {
 public:
  std::string wait_combo() override { return capture(); }
  bool try_hotkey(const std::vector<std::string>& modifiers, const std::string& key) override {
    probes.emplace_back(modifiers, key);
    if (probe_fails) throw KeyboardError("no display");
    return free;
  }

  std::vector<std::pair<std::vector<std::string>, std::string>> probes;
  bool free = true;
  bool probe_fails = false;
  std::function<std::string()> capture = [] { return std::string("ctrl+alt+k"); };
};

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("shortcuts");
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.keyboard = [kb = kb_] { return kb; };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
  }
  void TearDown() override {
    api_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Json hotkeys() const {
    return Json{{"yi", api_->cfg.text("hotkey_yi")},
                {"he", api_->cfg.text("hotkey_he")},
                {"en", api_->cfg.text("hotkey_en")}};
  }
  bool saved() const { return fs::exists(dir_ / "settings.json"); }

  fs::path dir_;
  std::shared_ptr<ProbeKeyboard> kb_ = std::make_shared<ProbeKeyboard>();
  std::unique_ptr<Api> api_;
};

TEST_F(ShortcutsTest, SetHotkeyFromTheDefaults) {
  const Json defaults = {{"yi", "ctrl+alt+y"}, {"he", "ctrl+alt+h"}, {"en", "ctrl+alt+e"}};
  struct Case {
    const char* what;
    Json lang, combo;
    bool busy;
    Json answer;
    Json after;  // null: the defaults, unsaved
  } cases[] = {
      {"unknown language, blanks and capitals",
       "xx",
       " Ctrl+Q ",
       false,
       {{"ok", true}, {"warning", ""}},
       {{"yi", "ctrl+q"}, {"he", "ctrl+alt+h"}, {"en", "ctrl+alt+e"}}},
      {"language not a text",
       3,
       "f8",
       false,
       {{"ok", true}, {"warning", ""}},
       {{"yi", "f8"}, {"he", "ctrl+alt+h"}, {"en", "ctrl+alt+e"}}},
      {"white space only", "he", " \t ", false, {{"ok", false}, {"error", "empty"}}, nullptr},
      {"missing combo", "he", nullptr, false, {{"ok", false}, {"error", "empty"}}, nullptr},
      {"combo not a text", "he", 5, false, {{"ok", false}, {"error", "empty"}}, nullptr},
      {"Yiddish shortcut for Hebrew",
       "he",
       "ctrl+alt+y",
       false,
       {{"ok", false}, {"error", USED_FOR + "YI"}},
       nullptr},
      {"English shortcut, in capitals, for Yiddish",
       "yi",
       " CTRL+ALT+E",
       false,
       {{"ok", false}, {"error", USED_FOR + "EN"}},
       nullptr},
      {"Hebrew shortcut for English",
       "en",
       "ctrl+alt+h",
       false,
       {{"ok", false}, {"error", USED_FOR + "HE"}},
       nullptr},
      {"a language's own shortcut again",
       "yi",
       "ctrl+alt+y",
       false,
       {{"ok", true}, {"warning", ""}},
       defaults},
      {"the same keys in another order",
       "en",
       "alt+ctrl+y",
       false,
       {{"ok", true}, {"warning", ""}},
       {{"yi", "ctrl+alt+y"}, {"he", "ctrl+alt+h"}, {"en", "alt+ctrl+y"}}},
      {"owned by another program: committed with a warning",
       "he",
       "ctrl+shift+h",
       true,
       {{"ok", true}, {"warning", BUSY}},
       {{"yi", "ctrl+alt+y"}, {"he", "ctrl+shift+h"}, {"en", "ctrl+alt+e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_EQ(hotkeys(), defaults);
    kb_->free = !c.busy;
    EXPECT_EQ(api_->set_hotkey(c.lang, c.combo), c.answer);
    EXPECT_EQ(hotkeys(), c.after.is_null() ? defaults : c.after);
    EXPECT_EQ(saved(), !c.after.is_null());
  }
}

TEST(KeyNames, VirtualKeyCodes) {
  struct Case {
    const char* name;
    std::optional<int> code;
  } cases[] = {
      {"F12", 123},
      {"f1", 112},
      {"f10", 121},
      {"Space", 32},
      {" 7 ", 55},
      {"0", 48},
      {"a", 65},
      {"Z", 90},
      {"esc", 27},
      {"escape", 27},
      {"enter", 13},
      {"tab", 9},
      {"up", 38},
      {"down", 40},
      {"left", 37},
      {"right", 39},
      {"insert", 45},
      {"delete", 46},
      {"home", 36},
      {"end", 35},
      {"pageup", 33},
      {"PageDown", 34},
      {"f0", std::nullopt},
      {"f01", std::nullopt},
      {"f13", std::nullopt},
      {"f", 70},
      {"f1a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"ab", std::nullopt},
      {"-", std::nullopt},
      {"\u05d0", std::nullopt},
      {"ctrl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_vk_of(c.name), c.code) << '"' << c.name << '"';
}

TEST_F(ShortcutsTest, BusyProbeAsksOnlyForCombosWithAKeyCode) {
  struct Case {
    const char* combo;
    std::vector<std::pair<std::vector<std::string>, std::string>> probes;
    unsigned mods = 0;  // the hot-key bits behind the names
    std::optional<int> vk;
  } cases[] = {
      {"ctrl+alt", {}, 3, std::nullopt},
      {"ctrl+f13", {}, 2, std::nullopt},
      {"ctrl+a+zz", {}, 2, std::nullopt},
      {"", {}, 0, std::nullopt},
      {"ctrl+", {}, 2, std::nullopt},
      {"ctrl+backspace", {}, 2, std::nullopt},  // a key name without a hot-key code
      {"ctrl+b+a", {{{"ctrl"}, "a"}}, 2, 65},
      {"alt+space", {{{"alt"}, "space"}}, 1, 32},
      {" Shift + Win + F5 ", {{{"shift", "win"}, "f5"}}, 12, 116},
      {"control+cmd+windows+1", {{{"ctrl", "win"}, "1"}}, 10, 49},
      {"win+alt+ESCAPE", {{{"alt", "win"}, "esc"}}, 9, 27},
      {"f12", {{{}, "f12"}}, 0, 123},
  };
  for (bool free : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.combo);
      kb_->probes.clear();
      kb_->free = free;
      EXPECT_EQ(api_->hotkey_busy(c.combo), !free && !c.probes.empty());
      EXPECT_EQ(kb_->probes, c.probes);
      const HotkeyProbe probe = hotkey_probe(c.combo);
      EXPECT_EQ(probe.mods, c.mods);
      EXPECT_EQ(probe.vk, c.vk);
    }
  }
  kb_->probes.clear();
  kb_->probe_fails = true;
  kb_->free = false;
  EXPECT_FALSE(api_->hotkey_busy("ctrl+b"));
  EXPECT_EQ(kb_->probes.size(), 1u);
}

TEST(HotkeyBusy, NoKeyboardMeansNotBusy) {
  auto dir = fs::temp_directory_path() / ("tovalen-nokb-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.keyboard = []() -> std::shared_ptr<Keyboard> { throw KeyboardError("cannot open display"); };
    Api api(std::move(p), AppPaths{dir, dir});
    EXPECT_FALSE(api.hotkey_busy("ctrl+b"));
    EXPECT_EQ(api.set_hotkey("en", "ctrl+b"), (Json{{"ok", true}, {"warning", ""}}));
  }
  fs::remove_all(dir);
}

TEST_F(ShortcutsTest, RecordHotkeyHoldsCapturingOnlyWhileItWaits) {
  bool during = false;
  kb_->capture = [&] {
    during = api_->capturing.load();
    return std::string("ctrl+shift+f9");
  };
  EXPECT_EQ(api_->record_hotkey(), (Json{{"ok", true}, {"combo", "ctrl+shift+f9"}}));
  EXPECT_TRUE(during);
  EXPECT_FALSE(api_->capturing.load());

  during = false;
  kb_->capture = [&]() -> std::string {
    during = api_->capturing.load();
    throw KeyboardError("keyboard grab failed");
  };
  EXPECT_EQ(api_->record_hotkey(), (Json{{"ok", false}, {"error", "keyboard grab failed"}}));
  EXPECT_TRUE(during);
  EXPECT_FALSE(api_->capturing.load());
  // A capture commits nothing.
  EXPECT_EQ(api_->cfg.text("hotkey_yi"), "ctrl+alt+y");
  EXPECT_FALSE(saved());
}

}  // namespace
}  // namespace tovalen
