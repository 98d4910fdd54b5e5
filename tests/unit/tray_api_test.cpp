// Starting the tray, its menu and the two menu actions, against a recording tray and window.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api.h"
#include "app/tray.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh Api built on fakes. The tray factory hands out the same FakeTray the
// test holds, so the test can make it fail and read back what the Api did with it. One temporary
// directory serves as both the app and the resource folder.
class TrayApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("tray-api");
    tray_ = std::make_shared<FakeTray>();
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
    p.tray_icon = [this] { return tray_; };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
  }
  void TearDown() override {
    // stop() throws while fail_calls is set, and a throw here would skip the rest of the clean-up.
    // A test may leave the flag set, so it is cleared first.
    tray_->fail_calls = false;
    tray_->stop();  // lets the tray thread leave run()
    // The Api goes before the directory it was given as its folder.
    api_.reset();
    fs::remove_all(dir_);
  }

  // A window that notes what the program's state was at its destroy, and fails show and destroy
  // (after they are recorded) once `failing` is set.
  std::shared_ptr<FakeWebView> recording_window() {
    auto window = std::make_shared<FakeWebView>();
    // `failing` is read when the callback runs, not when the window is made, so a test can switch
    // it on halfway through.
    window->on_show = [this] {
      if (failing) throw std::runtime_error("window gone");
    };
    // The state is noted before the throw, so a failing destroy still leaves its record for the
    // test to check.
    window->on_destroy = [this] {
      quitting_at_destroy = api_->quitting.load();
      tray_stops_at_destroy = tray_->stops();
      if (failing) throw std::runtime_error("window gone");
    };
    return window;
  }
  bool failing = false;
  bool quitting_at_destroy = false;
  // Starts at -1 so that a destroy that never ran cannot pass for one that ran with 0 stops.
  int tray_stops_at_destroy = -1;

  // The reference points into the vector passed in. When that is a temporary it lasts only to the
  // end of the full expression, which is why callers run action() in the same statement.
  const TrayMenuItem& item(const std::vector<TrayMenuItem>& menu, const std::string& text) {
    for (const auto& i : menu)
      if (i.text == text) return i;
    throw std::runtime_error("no menu item " + text);
  }

  fs::path dir_;
  std::shared_ptr<FakeTray> tray_;
  std::unique_ptr<Api> api_;
};

TEST_F(TrayApi, StartCreatesTheIconAndRunsItsLoopOnAThread) {
  std::shared_ptr<TrayIcon> icon = _start_tray(*api_);
  EXPECT_EQ(icon, tray_);
  tray_->wait_running();  // the loop is on the tray thread, not on this one
  EXPECT_EQ(tray_->name(), "Quorvik");
  EXPECT_EQ(tray_->titles(), std::vector<std::string>{"Tovalen"});
  const RgbaImage image = tray_->image();
  EXPECT_TRUE(image.pixels == draw_tray_logo().pixels);  // no ui/ in this resource folder
  const auto menu = tray_->menu();
  // ASSERT, because the indexing below would run past the end of a shorter menu.
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].text, "Open Tovalen");
  EXPECT_TRUE(menu[0].is_default);
  EXPECT_TRUE(menu[0].action);
  EXPECT_EQ(menu[1].text, "Paste last dictation");
  EXPECT_FALSE(menu[1].is_default);
  EXPECT_TRUE(menu[1].action);
  EXPECT_EQ(menu[2].text, "Quit");
  EXPECT_FALSE(menu[2].is_default);
  EXPECT_TRUE(menu[2].action);
}

TEST_F(TrayApi, CreationFailureReachesTheCaller) {
  tray_->fail_create = true;
  // A try block instead of EXPECT_THROW, so that the message can be compared as well: the tray's
  // own text has to arrive unchanged.
  try {
    _start_tray(*api_);
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "no tray host");
  }
  EXPECT_EQ(api_->tray, nullptr);

  // This platform has no tray factory at all. Starting the tray must then throw too, though the
  // kind of exception is left open.
  Platform none;
  none.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
  none.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
  Api without(std::move(none), AppPaths{dir_, dir_});
  EXPECT_THROW(_start_tray(without), std::exception);
}

TEST_F(TrayApi, OpenShowsTheWindow) {
  _start_tray(*api_);
  auto window = recording_window();
  api_->window = window;
  item(tray_->menu(), "Open Tovalen").action();
  EXPECT_EQ(window->shows(), 1);
  EXPECT_FALSE(api_->quitting.load());
  failing = true;
  // The second show is counted and then throws inside the window. The menu action has to swallow
  // that, so the count reaches 2 and nothing escapes.
  EXPECT_NO_THROW(item(tray_->menu(), "Open Tovalen").action());
  EXPECT_EQ(window->shows(), 2);

  api_->window.reset();
  EXPECT_NO_THROW(api_->do_open());
}

TEST_F(TrayApi, QuitSetsTheFlagThenDestroysThenStops) {
  // The icon is stored in api_->tray so that quitting has one to stop.
  api_->tray = _start_tray(*api_);
  auto window = recording_window();
  api_->window = window;
  item(tray_->menu(), "Quit").action();
  EXPECT_TRUE(api_->quitting.load());
  EXPECT_EQ(window->destroys(), 1);
  // These checks prove the order. Inside destroy the flag was already true and the tray had 0
  // stops, and afterwards it has 1. With the flag set later, code that runs during destroy would
  // not yet see that the program is quitting.
  EXPECT_TRUE(quitting_at_destroy);
  EXPECT_EQ(tray_stops_at_destroy, 0);
  EXPECT_EQ(tray_->stops(), 1);
}

TEST_F(TrayApi, QuitGoesOnPastFailures) {
  // The tray is assigned directly, without _start_tray, so no tray thread takes part in this test.
  api_->tray = tray_;
  auto window = recording_window();
  failing = true;
  tray_->fail_calls = true;
  api_->window = window;
  // Both the window's destroy and the tray's stop throw here. The counts below show that the
  // failed destroy did not keep stop from being tried.
  EXPECT_NO_THROW(api_->do_quit());
  EXPECT_TRUE(api_->quitting.load());
  EXPECT_EQ(window->destroys(), 1);
  EXPECT_EQ(tray_->stops(), 1);
  // main stops the icon again after the loop; that failure is its own to ignore.
  EXPECT_THROW(api_->tray->stop(), std::runtime_error);
}

TEST_F(TrayApi, QuitWithoutWindowOrTray) {
  EXPECT_NO_THROW(api_->do_quit());
  EXPECT_TRUE(api_->quitting.load());
}

TEST_F(TrayApi, TitleGoesToTheTrayWhenThereIsOne) {
  // With no tray the title is dropped, not kept for later: the list checked below holds only the
  // title set afterwards.
  EXPECT_NO_THROW(api_->_set_tray_title("before the tray"));
  api_->tray = tray_;
  api_->_set_tray_title("\u23F3 Transcribing\u2026");
  EXPECT_EQ(tray_->titles(), std::vector<std::string>{"\u23F3 Transcribing\u2026"});
  tray_->fail_calls = true;
  EXPECT_NO_THROW(api_->_set_tray_title("lost"));
}

}  // namespace
}  // namespace tovalen
