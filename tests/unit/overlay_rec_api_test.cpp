// The dictation's indicator: the bar and the tray title move together, whatever the tray does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "overlay/indicator.h"
#include "overlay/rec_overlay.h"
#include "platform/overlay_window.h"
#include "tests/fakes/fake_tray.h"
#include "tests/support/bar_labels.h"

namespace tovalen {
namespace {

using test::HE_REC;
using test::HE_WORK;
using test::YI_REC;
using test::YI_WORK;

const std::string RED = "\U0001F534 ";
const std::string HOURGLASS = "\u23F3 ";

// The bar over a window factory that fails (no display) and counts its calls, and the slots of
// the tray icon and the notifier, empty until a test fills them.
class RecApi : public ::testing::Test {
 protected:
  std::atomic<int> windows_made_{0};
  RecOverlay overlay_{[this]() -> std::shared_ptr<OverlayWindow> {
    ++windows_made_;
    throw std::runtime_error("no display in unit tests");
  }};
  std::shared_ptr<TrayIcon> tray_, notifier_;
  Indicator indicator_{overlay_, tray_, notifier_};
};

TEST_F(RecApi, ShowAndWorkingSetLabelAndTitlePerLanguage) {
  auto tray = std::make_shared<FakeTray>();
  tray_ = tray;
  struct Case {
    std::string lang, rec, work;
  } cases[] = {{"he", HE_REC, HE_WORK},
               {"en", "Recording", "Transcribing\u2026"},
               {"yi", YI_REC, YI_WORK},
               {"fr", YI_REC, YI_WORK}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lang " + c.lang);
    indicator_.recording(c.lang);
    EXPECT_TRUE(overlay_.wanted());
    EXPECT_EQ(overlay_.label(), c.rec);
    EXPECT_EQ(tray->title(), RED + c.rec);
    indicator_.transcribing(c.lang);
    EXPECT_TRUE(overlay_.wanted());
    EXPECT_EQ(overlay_.label(), c.work);
    EXPECT_EQ(tray->title(), HOURGLASS + c.work);
    indicator_.idle();
    EXPECT_FALSE(overlay_.wanted());
    EXPECT_EQ(tray->title(), "Tovalen");
  }
  // Exactly the titles asked for, byte for byte, in order.
  const auto titles = tray->titles();
  ASSERT_EQ(titles.size(), 12u);
  EXPECT_EQ(titles[0], "\xF0\x9F\x94\xB4 \xD7\x9E\xD7\xA7\xD7\x9C\xD7\x99\xD7\x98");
  EXPECT_EQ(titles[4], "\xE2\x8F\xB3 Transcribing\xE2\x80\xA6");
}

TEST_F(RecApi, HideWithoutOverlayThreadOrTray) {
  // The overlay thread never started and there is no tray: nothing fails.
  indicator_.recording("he");
  indicator_.idle();
  EXPECT_FALSE(overlay_.wanted());
  EXPECT_EQ(windows_made_.load(), 0);

  auto tray = std::make_shared<FakeTray>();
  tray_ = tray;
  indicator_.idle();
  EXPECT_EQ(tray->titles(), std::vector<std::string>{"Tovalen"});
  EXPECT_EQ(windows_made_.load(), 0);
}

TEST_F(RecApi, FailingTrayLeavesTheIndicatorWorking) {
  auto tray = std::make_shared<FakeTray>();
  tray->fail_calls = true;
  tray_ = tray;
  EXPECT_NO_THROW(indicator_.recording("en"));
  EXPECT_TRUE(overlay_.wanted());
  EXPECT_EQ(overlay_.label(), "Recording");
  EXPECT_NO_THROW(indicator_.transcribing("he"));
  EXPECT_EQ(overlay_.label(), HE_WORK);
  EXPECT_NO_THROW(indicator_.idle());
  EXPECT_FALSE(overlay_.wanted());
}

}  // namespace
}  // namespace tovalen
