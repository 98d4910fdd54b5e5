// _rec_show, _rec_working and _rec_hide: the indicator and the tray title move together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/api.h"
#include "platform/overlay_window.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/support/bar_labels.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::HE_REC;
using test::HE_WORK;
using test::YI_REC;
using test::YI_WORK;

namespace fs = std::filesystem;

const std::string RED = "\U0001F534 ";
const std::string HOURGLASS = "\u23F3 ";

class RecApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("rec-api");
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
    p.overlay_window = [this]() -> std::shared_ptr<OverlayWindow> {
      ++windows_made_;
      throw std::runtime_error("no display in unit tests");
    };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
  }
  void TearDown() override {
    api_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::atomic<int> windows_made_{0};
  std::unique_ptr<Api> api_;
};

TEST_F(RecApi, ShowAndWorkingSetLabelAndTitlePerLanguage) {
  auto tray = std::make_shared<FakeTray>();
  api_->tray = tray;
  struct Case {
    std::string lang, rec, work;
  } cases[] = {{"he", HE_REC, HE_WORK},
               {"en", "Recording", "Transcribing\u2026"},
               {"yi", YI_REC, YI_WORK},
               {"fr", YI_REC, YI_WORK}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lang " + c.lang);
    api_->_rec_show(c.lang);
    EXPECT_TRUE(api_->overlay.wanted());
    EXPECT_EQ(api_->overlay.label(), c.rec);
    EXPECT_EQ(tray->title(), RED + c.rec);
    api_->_rec_working(c.lang);
    EXPECT_TRUE(api_->overlay.wanted());
    EXPECT_EQ(api_->overlay.label(), c.work);
    EXPECT_EQ(tray->title(), HOURGLASS + c.work);
    api_->_rec_hide();
    EXPECT_FALSE(api_->overlay.wanted());
    EXPECT_EQ(tray->title(), "Tovalen");
  }
  // Exactly the titles asked for, byte for byte, in order.
  const auto titles = tray->titles();
  ASSERT_EQ(titles.size(), 12u);
  EXPECT_EQ(titles[0], "\xF0\x9F\x94\xB4 \xD7\x9E\xD7\xA7\xD7\x9C\xD7\x99\xD7\x98");
  EXPECT_EQ(titles[4], "\xE2\x8F\xB3 Transcribing\xE2\x80\xA6");
}

TEST_F(RecApi, DefaultLanguageIsYiddish) {
  auto tray = std::make_shared<FakeTray>();
  api_->tray = tray;
  api_->_rec_show();
  EXPECT_EQ(tray->title(), RED + YI_REC);
  api_->_rec_working();
  EXPECT_EQ(tray->title(), HOURGLASS + YI_WORK);
}

TEST_F(RecApi, HideWithoutOverlayThreadOrTray) {
  // The overlay thread never started and there is no tray: nothing fails.
  api_->_rec_show("he");
  api_->_rec_hide();
  EXPECT_FALSE(api_->overlay.wanted());
  EXPECT_EQ(windows_made_.load(), 0);

  auto tray = std::make_shared<FakeTray>();
  api_->tray = tray;
  api_->_rec_hide();
  EXPECT_EQ(tray->titles(), std::vector<std::string>{"Tovalen"});
  EXPECT_EQ(windows_made_.load(), 0);
}

TEST_F(RecApi, FailingTrayLeavesTheIndicatorWorking) {
  auto tray = std::make_shared<FakeTray>();
  tray->fail_calls = true;
  api_->tray = tray;
  EXPECT_NO_THROW(api_->_rec_show("en"));
  EXPECT_TRUE(api_->overlay.wanted());
  EXPECT_EQ(api_->overlay.label(), "Recording");
  EXPECT_NO_THROW(api_->_rec_working("he"));
  EXPECT_EQ(api_->overlay.label(), HE_WORK);
  EXPECT_NO_THROW(api_->_rec_hide());
  EXPECT_FALSE(api_->overlay.wanted());
}

TEST_F(RecApi, OverlayFacilityIsTheApisOwn) {
  // The Api's overlay builds its window through the platform's factory, once.
  api_->overlay.start();
  api_->overlay.start();
  for (int i = 0; i < 500 && windows_made_.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(windows_made_.load(), 1);
}

}  // namespace
}  // namespace tovalen
