// The Shortcuts subsystem on its own: a fake keyboard, settings in a private folder, and a
// counter for what a commit sets going. The page's answers are in shortcuts_table_test.cpp.
#include "dictation/shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "platform/keyboard.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

class ShortcutsUnit : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_ = test::fresh_dir("shortcuts-unit");
  std::shared_ptr<FakeKeyboard> kb_ = std::make_shared<FakeKeyboard>();
  Settings cfg_{Json::object(), dir_ / "settings.json", std::make_shared<FakeSecretBox>()};
  std::atomic<bool> capturing_{false};
  int commits_ = 0;
  Shortcuts shortcuts_{[kb = kb_]() -> Keyboard& { return *kb; }, cfg_, capturing_,
                       [this] { ++commits_; }};
};

// Only a combination that was stored sets the listener going; a refused one changes nothing.
TEST_F(ShortcutsUnit, OnlyACommittedComboSetsTheListenerGoing) {
  struct Case {
    const char* lang;
    const char* combo;
    bool ok;
  } cases[] = {
      {"yi", " Ctrl+Alt+Y ", true},
      {"he", "", false},            // empty
      {"he", "ctrl+alt+y", false},  // Yiddish's already
      {"he", "ctrl+alt+h", true},
  };
  int want = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.combo);
    const Json answer = shortcuts_.set_hotkey(c.lang, c.combo);
    EXPECT_EQ(answer.value("ok", !c.ok), c.ok);
    if (c.ok) ++want;
    EXPECT_EQ(commits_, want);
  }
  EXPECT_EQ(cfg_.text("hotkey_yi"), "ctrl+alt+y");
  EXPECT_EQ(cfg_.text("hotkey_he"), "ctrl+alt+h");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.json"));
}

// What is down is read against the settings the object was built with.
TEST_F(ShortcutsUnit, SeesTheLanguageWhoseStoredComboIsDown) {
  cfg_.set("hotkey_he", "ctrl+alt+h");
  EXPECT_EQ(shortcuts_.any_hotkey(), std::nullopt);
  kb_->press_combo("ctrl+alt+h");
  EXPECT_EQ(shortcuts_.any_hotkey(), "he");
  EXPECT_TRUE(shortcuts_.down("ctrl+alt+h"));
  EXPECT_FALSE(shortcuts_.down("ctrl+alt+y"));
}

}  // namespace
}  // namespace tovalen
