// What the Api makes of its dictation parts: the bar built through the platform's factory, the
// indicator's default language, and a listener that ends before the Api does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/api.h"
#include "platform/overlay_window.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/support/bar_labels.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::YI_REC;
using test::YI_WORK;

// The tray title's marks of recording and transcribing.
const std::string REC_MARK = "\U0001F534 ";
const std::string WORK_MARK = "\u23F3 ";

// The overlay's factory counts each call and then throws, so these tests need no display. The Api
// ends before its folder is removed.
class AppDictationParts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("app-parts");
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
    p.overlay_window = [this]() -> std::shared_ptr<OverlayWindow> {
      // Counted before the throw, so an attempt that fails is counted too.
      ++windows_made_;
      throw std::runtime_error("no display in unit tests");
    };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
  }
  void TearDown() override {
    api_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  // Atomic because the test polls it while the overlay may be calling the factory on another
  // thread.
  std::atomic<int> windows_made_{0};
  std::unique_ptr<Api> api_;
};

// No dictation has run and no language has been chosen, so the label after each mark shows which
// language the indicator starts with.
TEST_F(AppDictationParts, DefaultLanguageIsYiddish) {
  auto tray = std::make_shared<FakeTray>();
  api_->tray = tray;
  api_->_rec_show();
  EXPECT_EQ(tray->title(), REC_MARK + YI_REC);
  api_->_rec_working();
  EXPECT_EQ(tray->title(), WORK_MARK + YI_WORK);
}

TEST_F(AppDictationParts, OverlayFacilityIsTheApisOwn) {
  // The Api's overlay builds its window through the platform's factory, once.
  api_->overlay.start();
  api_->overlay.start();
  // Waits up to 5 seconds (500 times 10 ms) for the first call of the factory.
  for (int i = 0; i < 500 && windows_made_.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Gives a second call time to arrive; without this pause the count could be read as 1 just
  // before it became 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(windows_made_.load(), 1);
}

// Written without the fixture because the Api has to end in the middle of the test, with the
// keyboard still at hand to be asked afterwards.
TEST(AppListener, StartsOnceAndPollsTheKeyboardUntilTheApiEnds) {
  auto dir =
      std::filesystem::temp_directory_path() / ("tovalen-listen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto kb = std::make_shared<FakeKeyboard>();
  Platform p;
  p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
  p.keyboard = [kb] { return kb; };
  p.clipboard = [] { return std::make_shared<FakeClipboard>(); };
  p.audio_input = [] { return std::make_shared<FakeAudioInput>(); };
  auto api = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
  api->cfg.set("account", Json{{"token", "tok"}});
  api->cfg.set("hotkey_en", "f8");
  // Left unset, these two would fall back to their default combinations, and the listener would
  // ask for other keys than f8.
  for (const char* k : {"hotkey_yi", "hotkey_he"}) api->cfg.set(k, "");
  api->_ensure_listening();
  api->_ensure_listening();
  EXPECT_TRUE(api->_listening.load());
  // Ends as soon as three queries are seen, and gives up after 30 seconds.
  for (int i = 0; i < 3000 && kb->queries() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(kb->queries(), 3);
  for (const std::string& name : kb->asked()) EXPECT_EQ(name, "f8");
  // Ending the Api ends its listener first: no poll comes after.
  api.reset();
  // `kb` is shared with the test, so its count can still be read once the Api is gone. The pause
  // that follows would let a listener left running show itself.
  const int after_end = kb->queries();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(kb->queries(), after_end);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen
