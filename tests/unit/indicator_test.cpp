#include "overlay/indicator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "overlay/rec_overlay.h"
#include "tests/fakes/fake_tray.h"

namespace tovalen {
namespace {

using Notes = std::vector<std::pair<std::string, std::string>>;

// "קיין מיקראָפֿאָן ניט געפֿונען"
const std::string NO_MIC_WORDS =
    "\u05e7\u05d9\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df "
    "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e4\u05bf\u05d5\u05e0\u05e2\u05df";

// Built from the bar and two empty slots, the way its owner holds them: the tray icon and the
// notifier arrive after the indicator exists.
class IndicatorTest : public ::testing::Test {
 protected:
  RecOverlay bar_;
  std::shared_ptr<TrayIcon> tray_slot_, notifier_slot_;
  Indicator indicator_{bar_, tray_slot_, notifier_slot_};
};

TEST_F(IndicatorTest, TitlesFollowTheBarOnceATrayArrives) {
  indicator_.recording("en");  // no tray yet: the bar alone
  EXPECT_TRUE(bar_.wanted());
  EXPECT_EQ(bar_.label(), "Recording");

  auto tray = std::make_shared<FakeTray>();
  tray_slot_ = tray;
  indicator_.transcribing("en");
  EXPECT_EQ(bar_.label(), "Transcribing\u2026");
  indicator_.idle();
  EXPECT_FALSE(bar_.wanted());
  EXPECT_EQ(tray->titles(), (std::vector<std::string>{"\u23F3 Transcribing\u2026", "Tovalen"}));
}

// The notice of a missing microphone goes to the tray icon when there is one, else to the
// notifier of a desktop without a tray host, and never to both.
TEST_F(IndicatorTest, NoMicrophoneNoticeGoesToTheTrayElseTheNotifier) {
  struct Case {
    const char* what;
    bool tray, notifier;
    Notes on_tray, on_notifier;
  } cases[] = {
      {"tray and notifier", true, true, {{NO_MIC_WORDS, "Tovalen"}}, {}},
      {"notifier only", false, true, {}, {{NO_MIC_WORDS, "Tovalen"}}},
      {"neither", false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tray = std::make_shared<FakeTray>();
    auto notes = std::make_shared<FakeTray>();
    tray_slot_ = c.tray ? tray : nullptr;
    notifier_slot_ = c.notifier ? notes : nullptr;
    indicator_.no_microphone("yi");
    EXPECT_EQ(bar_.label(), no_mic_label("yi"));
    EXPECT_EQ(tray->notes(), c.on_tray);
    EXPECT_EQ(notes->notes(), c.on_notifier);
  }
}

TEST_F(IndicatorTest, AFailingTrayNeitherThrowsNorStopsTheBar) {
  auto tray = std::make_shared<FakeTray>();
  tray->fail_calls = true;
  tray_slot_ = tray;
  EXPECT_NO_THROW(indicator_.recording("he"));
  EXPECT_EQ(bar_.label(), rec_label("he"));
  EXPECT_NO_THROW(indicator_.no_microphone("he"));
  EXPECT_EQ(bar_.label(), no_mic_label("he"));
  EXPECT_NO_THROW(indicator_.idle());
  EXPECT_FALSE(bar_.wanted());
}

}  // namespace
}  // namespace tovalen
