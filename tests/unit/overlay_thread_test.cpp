// The recording indicator's state and its overlay thread, against a scripted bar window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "overlay/rec_overlay.h"
#include "platform/overlay_window.h"
#include "tests/support/bar_labels.h"
#include "tests/support/read_text.h"

namespace tovalen {
namespace {

using test::HE_REC;
using test::HE_WORK;
using test::YI_REC;
using test::YI_WORK;


TEST(RecOverlayLabels, EachLanguageAndTheYiddishFallback) {
  struct Case {
    std::string lang, rec, work;
  } cases[] = {
      {"yi", YI_REC, YI_WORK}, {"he", HE_REC, HE_WORK}, {"en", "Recording", "Transcribing\u2026"},
      {"fr", YI_REC, YI_WORK}, {"", YI_REC, YI_WORK},   {"HE", YI_REC, YI_WORK}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lang '" + c.lang + "'");
    RecOverlay overlay;
    EXPECT_FALSE(overlay.wanted());
    EXPECT_EQ(overlay.label(), YI_REC);  // before anything is shown
    overlay.show(c.lang);
    EXPECT_TRUE(overlay.wanted());
    EXPECT_EQ(overlay.label(), c.rec);
    overlay.working(c.lang);
    EXPECT_TRUE(overlay.wanted());
    EXPECT_EQ(overlay.label(), c.work);
    overlay.hide();
    EXPECT_FALSE(overlay.wanted());
    EXPECT_EQ(overlay.label(), c.work);
  }
  // The Yiddish label spells alef with a combining kamatz, not the precomposed letter.
  EXPECT_NE(YI_REC.find("\u05d0\u05b8"), std::string::npos);
  EXPECT_EQ(YI_REC.find("\ufb2f"), std::string::npos);
}

TEST(RecOverlayLabels, DefaultLanguageIsYiddish) {
  RecOverlay overlay;
  overlay.working();
  EXPECT_EQ(overlay.label(), YI_WORK);
  overlay.show();
  EXPECT_EQ(overlay.label(), YI_REC);
}

// A bar window whose timer ticks the test hands out one at a time; a resume of stopped ticks
// runs one at once.
class ScriptedWindow : public OverlayWindow {
 public:
  struct Paint {
    bool dot_on;
    std::string label;
  };

  explicit ScriptedWindow(ScreenSize screen, bool fail_create = false)
      : screen_(screen), fail_create_(fail_create) {}

  ScreenSize primary_screen() override { return screen_; }
  void create(int x, int y, int width, int height) override {
    std::lock_guard lock(mu_);
    created_ = {x, y, width, height};
    if (fail_create_) throw std::runtime_error("no window");
  }
  void set_visible(bool visible) override {
    std::lock_guard lock(mu_);
    visible_calls_.push_back(visible);
  }
  void paint(bool dot_on, const std::string& label) override {
    std::lock_guard lock(mu_);
    paints_.push_back({dot_on, label});
  }
  void run(int tick_ms, std::function<bool()> on_tick) override {
    std::unique_lock lock(mu_);
    tick_ms_ = tick_ms;
    running_ = true;
    cv_.notify_all();
    struct Ended {
      ScriptedWindow& w;
      ~Ended() {
        w.running_ = w.busy_ = false;
        w.cv_.notify_all();
      }
    } ended{*this};
    for (;;) {
      cv_.wait(lock, [&] { return pending_ > 0 || closing_; });
      if (closing_) break;
      --pending_;
      busy_ = true;
      lock.unlock();
      const bool more = on_tick();
      lock.lock();
      busy_ = false;
      if (!more) ticking_ = false;
      cv_.notify_all();
    }
    throw std::runtime_error("window closed");
  }

  void resume() override {
    std::lock_guard lock(mu_);
    if (!ticking_) {
      ticking_ = true;
      ++pending_;
    }
    cv_.notify_all();
  }

  // Runs one timer tick on the overlay thread and waits for it. Only while the timer runs.
  void tick() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_; });
    ASSERT_TRUE(ticking_) << "a tick while the ticks are stopped";
    ++pending_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_ == 0 && !busy_; });
  }
  // Waits until the ticks handed out (a resume's among them) have run.
  void settle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !running_ || (pending_ == 0 && !busy_); });
  }
  bool ticking() {
    std::lock_guard lock(mu_);
    return ticking_;
  }
  bool running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  void close() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_; });
    closing_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !running_; });
  }

  std::vector<int> created() {
    std::lock_guard lock(mu_);
    return created_;
  }
  std::vector<bool> visible_calls() {
    std::lock_guard lock(mu_);
    return visible_calls_;
  }
  std::vector<Paint> paints() {
    std::lock_guard lock(mu_);
    return paints_;
  }
  int tick_ms() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_; });
    return tick_ms_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  ScreenSize screen_;
  bool fail_create_;
  std::vector<int> created_;
  std::vector<bool> visible_calls_;
  std::vector<Paint> paints_;
  int tick_ms_ = 0, pending_ = 0;
  bool running_ = false, closing_ = false, busy_ = false, ticking_ = true;
};

class OverlayThread : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    log_file_ = std::filesystem::path(::testing::TempDir()) /
                ("overlay-log-" + std::to_string(rd()) + ".log");
    log_open_file(log_file_.string());
  }
  void TearDown() override {
    log_open_file("");
    std::filesystem::remove(log_file_);
  }

  std::string log_text() { return test::read_text(log_file_); }

  // Waits until the log holds `line` (the overlay thread writes it).
  bool wait_for_log(const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      if (log_text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path log_file_;
};

TEST_F(OverlayThread, PlacesTheBarAtTheBottomCentreOfThePrimaryScreen) {
  struct Case {
    ScreenSize screen;
    std::vector<int> want;  // x, y, width, height
  } cases[] = {{{1920, 1080}, {810, 962, 300, 46}},
               {{1366, 768}, {533, 650, 300, 46}},
               {{1025, 700}, {362, 582, 300, 46}}};  // an odd remainder is dropped
  for (const auto& c : cases) {
    auto win = std::make_shared<ScriptedWindow>(c.screen);
    RecOverlay overlay([win] { return win; });
    overlay.start();
    EXPECT_EQ(win->tick_ms(), 450);
    EXPECT_EQ(win->created(), c.want);
    win->close();
  }
}

TEST_F(OverlayThread, TicksFollowWantAndLabelAndFlipTheDot) {
  auto win = std::make_shared<ScriptedWindow>(ScreenSize{1920, 1080});
  RecOverlay overlay([win] { return win; });
  overlay.start();
  win->tick_ms();
  EXPECT_TRUE(wait_for_log("overlay: native window ready"));
  // Created hidden.
  ASSERT_EQ(win->visible_calls(), std::vector<bool>{false});

  win->tick();  // not wanted: hidden again, nothing painted, and the ticks stop
  EXPECT_FALSE(win->ticking());
  overlay.show("he");  // a tick at once: the first paint already has the flipped phase
  win->settle();
  EXPECT_TRUE(win->ticking());
  win->tick();
  overlay.working("en");  // the ticks run already: no extra one
  win->settle();
  win->tick();
  overlay.hide();
  win->tick();
  EXPECT_FALSE(win->ticking());
  overlay.show("fr");  // the phase is never reset between showings
  win->settle();

  EXPECT_EQ(win->visible_calls(), (std::vector<bool>{false, false, true, true, true, false, true}));
  const auto paints = win->paints();
  ASSERT_EQ(paints.size(), 4u);
  EXPECT_FALSE(paints[0].dot_on);
  EXPECT_EQ(paints[0].label, HE_REC);
  EXPECT_TRUE(paints[1].dot_on);
  EXPECT_EQ(paints[1].label, HE_REC);
  EXPECT_FALSE(paints[2].dot_on);
  EXPECT_EQ(paints[2].label, "Transcribing\u2026");
  EXPECT_TRUE(paints[3].dot_on);
  EXPECT_EQ(paints[3].label, YI_REC);
  win->close();
  EXPECT_TRUE(wait_for_log("overlay: window closed"));
}

// A hidden bar's thread waits for nothing but a show; the overlay's end wakes it all the same.
TEST_F(OverlayThread, AHiddenBarsThreadEndsWithTheOverlay) {
  auto win = std::make_shared<ScriptedWindow>(ScreenSize{1920, 1080});
  {
    RecOverlay overlay([win] { return win; });
    overlay.start();
    win->tick();
    ASSERT_FALSE(win->ticking());
  }  // would wait for good if the end did not wake the thread
  EXPECT_FALSE(win->running());
  EXPECT_EQ(win->visible_calls(), (std::vector<bool>{false, false}));
  EXPECT_EQ(log_text().find("overlay: window closed"), std::string::npos);
}

TEST_F(OverlayThread, CreationFailureEndsTheThreadWithItsLine) {
  auto win = std::make_shared<ScriptedWindow>(ScreenSize{1920, 1080}, /*fail_create=*/true);
  RecOverlay overlay([win] { return win; });
  overlay.start();
  EXPECT_TRUE(wait_for_log("overlay: CreateWindow failed"));
  EXPECT_EQ(log_text().find("native window ready"), std::string::npos);
  EXPECT_TRUE(win->visible_calls().empty());
  // The setters still work as plain field writes.
  overlay.show("he");
  EXPECT_TRUE(overlay.wanted());
  EXPECT_EQ(overlay.label(), HE_REC);
}

TEST_F(OverlayThread, FacilityFailureIsLoggedWithItsText) {
  RecOverlay overlay([]() -> std::shared_ptr<OverlayWindow> {
    throw std::runtime_error("cannot open the X display");
  });
  overlay.start();
  EXPECT_TRUE(wait_for_log("overlay: cannot open the X display"));

  RecOverlay without_window([] { return std::shared_ptr<OverlayWindow>(); });
  without_window.start();
  EXPECT_TRUE(wait_for_log("overlay: no overlay facility"));
}

TEST_F(OverlayThread, StartsAtMostOnceEvenFromManyThreadsAndAfterAFailure) {
  std::atomic<int> calls{0};
  RecOverlay overlay([&calls]() -> std::shared_ptr<OverlayWindow> {
    ++calls;
    throw std::runtime_error("first and only window attempt");
  });
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) starters.emplace_back([&] { overlay.start(); });
  for (auto& t : starters) t.join();
  EXPECT_TRUE(wait_for_log("overlay: first and only window attempt"));
  overlay.start();  // after the thread ended on its failure
  overlay.start();
  // Give a wrongly started second thread the time to reach the factory.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.load(), 1);
  const std::string text = log_text();
  EXPECT_EQ(text.find("first and only window attempt"),
            text.rfind("first and only window attempt"));
}

}  // namespace
}  // namespace tovalen
