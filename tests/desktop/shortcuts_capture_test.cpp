// Capturing a shortcut with the real X11 keyboard: the combination a person presses comes back
// as a combo that set_hotkey commits and the key-state test then sees down, and the running
// listener starts no dictation while the capture waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/api.h"
#include "base/log.h"
#include "platform/platform.h"
#include "tests/desktop/support/child_process.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_webview.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::run;
using testing::TempDir;

bool log_has(const std::string& path, const std::string& text) {
  auto content = read_file(path);
  return content && content->find(text) != std::string::npos;
}

TEST(ShortcutsCapture, PressedComboIsCommittedAndSeenDownWithoutStartingADictation) {
  TempDir dir;
  const std::string log_file = dir.file("startup.log");
  log_open_file(log_file);

  Platform p = make_platform();
  p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
  auto api = std::make_unique<Api>(std::move(p), AppPaths{dir.path(), dir.path()});
  auto window = std::make_shared<FakeWebView>();
  api->window = window;
  api->cfg.set("account", Json{{"email", "a@example.org"}, {"name", "A"}, {"token", "t"}});
  // A committed shortcut of modifiers alone: held during the capture it would start a dictation
  // at once if the listener did not pause, and it does not end the capture by itself.
  api->cfg.set("hotkey_en", "ctrl+shift");

  api->_ensure_listening();
  ASSERT_TRUE(eventually([&] { return log_has(log_file, "now listening for hotkeys"); }, 30s));

  auto capture = std::async(std::launch::async, [a = api.get()] { return a->record_hotkey(); });
  ASSERT_TRUE(eventually([&] { return api->capturing.load(); }));
  ASSERT_EQ(run({"xdotool", "keydown", "ctrl+shift"}), 0);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(log_has(log_file, "recording start")) << "the listener ran during the capture";
  // The modifiers go up right after the letter, in the same run: a held combo is a new press
  // for the listener once the capture has ended, and a second xdotool run can come too late
  // under load.
  ASSERT_EQ(run({"xdotool", "key", "h", "keyup", "shift", "ctrl"}), 0);
  ASSERT_EQ(capture.wait_for(10s), std::future_status::ready) << "capture never answered";
  const Json answer = capture.get();
  EXPECT_EQ(answer, (Json{{"ok", true}, {"combo", "ctrl+shift+h"}}));
  EXPECT_FALSE(api->capturing.load());

  // Give the listener several polls after the capture: the keys were consumed by it.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(log_has(log_file, "recording start")) << *read_file(log_file);
  EXPECT_FALSE(api->rec.on.load());
  EXPECT_TRUE(window->scripts().empty()) << "no status pushed";

  const std::string combo = answer.value("combo", "");
  EXPECT_EQ(api->set_hotkey("en", combo), (Json{{"ok", true}, {"warning", ""}}));
  EXPECT_EQ(api->cfg.text("hotkey_en"), combo);

  // Signed out, the listener pauses, so holding the combo only exercises the key-state test.
  api->cfg.set("account", Json::object());
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(run({"xdotool", "keydown", "ctrl+shift+h"}), 0);
  const bool seen_down = eventually([&] { return api->shortcuts.down(combo); }, 5s);
  run({"xdotool", "keyup", "h", "shift", "ctrl"});
  EXPECT_TRUE(seen_down);
  EXPECT_TRUE(eventually([&] { return !api->shortcuts.down(combo); }, 5s));
  EXPECT_FALSE(log_has(log_file, "recording start"));
}

}  // namespace
}  // namespace tovalen
