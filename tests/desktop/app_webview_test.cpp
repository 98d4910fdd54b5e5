// The GTK/WebKit main window with the real Api behind its bridge, driven from a test page:
// promises that resolve and reject, calls that run at once, pushes, heights seen by the X
// server, and the closing rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/api.h"
#include "bridge/dispatch.h"
#include "platform/webview.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/page_reports.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/for_the_process.h"
#include "tests/support/temp_dir.h"

namespace tovalen::apptest {
namespace {

const fs::path BRIDGE_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR) / "desktop/pages/bridge/index.html";

class AppWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("webview");
    Platform p = make_platform();
    auto box = std::make_shared<FakeSecretBox>();
    p.secret_box = [box] { return box; };
    // Bridge threads may outlive the test.
    api_ = test::for_the_process(new Api(std::move(p), AppPaths{dir_, dir_}));
    window_ = make_webview();
    api_->window = window_;
    const WebView::Bridge real = make_bridge(*api_);
    WindowSpec ws{"Tovalen", BRIDGE_PAGE.string(), 560, 760, 460, 600, "#e3d4ba", {}};
    window_->create(ws, [this, real](const std::string& op, const std::string& args) {
      return test_ops(op, args, real);
    });
    window_->on_closing([api = api_] { return api->on_closing(); });
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Operations of the test page itself; everything else goes to the real bridge.
  std::string test_ops(const std::string& op, const std::string& args,
                       const WebView::Bridge& real) {
    if (op == "report") {
      Json a = Json::parse(args);
      reports_.put(a.at(0).get<std::string>(), a.at(1));
      return "null";
    }
    if (op == "block") {
      std::unique_lock<std::mutex> lock(block_mu_);
      block_cv_.wait(lock, [&] { return released_; });
      return R"("released")";
    }
    if (op == "where") return gui_thread_ == std::this_thread::get_id() ? "\"gui\"" : "\"worker\"";
    if (op == "explode") throw std::runtime_error("kaboom \u05d0");
    if (op == "garbage") return "{not json";
    return real(op, args);
  }

  void release_block() {
    std::lock_guard<std::mutex> lock(block_mu_);
    released_ = true;
    block_cv_.notify_all();
  }

  Json probe(const std::string& tag, const std::string& op, const Json& args = Json::array()) {
    return apptest::probe(*window_, reports_, tag, op, args);
  }

  Window our_window() { return x_.wait_visible_window(::getpid()); }

  void run(const std::function<void()>& driver) {
    gui_thread_ = std::this_thread::get_id();
    EXPECT_TRUE(run_window(*window_, *api_, driver));
  }

  fs::path dir_;
  Api* api_ = nullptr;
  std::shared_ptr<WebView> window_;
  Reports reports_;
  XView x_;
  std::thread::id gui_thread_;
  std::mutex block_mu_;
  std::condition_variable block_cv_;
  bool released_ = false;
};

TEST_F(AppWebView, PageCallsSettleTheirPromises) {
  run([&] {
    EXPECT_EQ(reports_.take("loaded"), (Json{{"awaitable", true}}));

    const Json state = probe("state", "get_state");
    EXPECT_EQ(
        state.dump(),
        Json({{"settled", "resolved"},
              {"value",
               {{"account", {{"email", ""}, {"name", ""}, {"token", ""}}},
                {"mode", "cloud"},
                {"hotkeys", {{"yi", "ctrl+alt+y"}, {"he", "ctrl+alt+h"}, {"en", "ctrl+alt+e"}}},
                {"tray", false},
                {"intro_seen", false}}}})
            .dump());

    const Json presets = probe("presets", "get_presets");
    EXPECT_EQ(presets["value"], (Json{"alt+v", "alt+b", "alt+n", "ctrl+alt+y", "ctrl+alt+h",
                                      "ctrl+alt+e", "ctrl+shift+y", "ctrl+shift+h", "ctrl+shift+e",
                                      "ctrl+alt+space", "win+alt+space"}));
    EXPECT_EQ(probe("mode", "set_mode", Json::array({"local"}))["value"],
              (Json{{"ok", true}, {"mode", "cloud"}}));

    // Failures reject with an Error carrying the text.
    EXPECT_EQ(probe("unknown", "no_such_op", Json::array({1})),
              (Json{{"settled", "rejected"},
                    {"error", true},
                    {"message", "unknown operation: no_such_op"}}));
    EXPECT_EQ(probe("private", "_push_status", Json::array({"x"}))["settled"], "rejected");
    EXPECT_EQ(probe("too-many", "get_state", Json::array({1, 2}))["settled"], "rejected");
    EXPECT_EQ(probe("explode", "explode")["message"], "kaboom \u05d0");
    EXPECT_EQ(probe("garbage", "garbage")["settled"], "rejected");

    // Calls run on worker threads, several at once: one blocks while others come and go.
    window_->eval("probe('block', 'block', [])");
    EXPECT_EQ(probe("where", "where")["value"], "worker");
    EXPECT_EQ(probe("state-again", "get_state")["settled"], "resolved");
    release_block();
    EXPECT_EQ(reports_.take("block")["value"], "released");
  });
}

TEST_F(AppWebView, FitHeightSetsTheHeightTheXServerSees) {
  run([&] {
    reports_.take("loaded");
    const Window w = our_window();
    EXPECT_EQ(x_.size(w), (XView::Size{560, 760}));
    struct Case {
      Json h;
      int height;
    };
    const std::vector<Case> cases = {
        {100, 600}, {700, 752}, {927.9, 979}, {950, 980}, {"812", 864}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.h.dump());
      EXPECT_EQ(probe("fit " + c.h.dump(), "fit_height", Json::array({c.h})),
                (Json{{"settled", "resolved"}, {"value", nullptr}}));
      EXPECT_TRUE(eventually([&] {
        return x_.size(w) == XView::Size{560, c.height};
      })) << x_.size(w).width
          << "x" << x_.size(w).height;
    }
    // Not a height: resolves, changes nothing.
    EXPECT_EQ(probe("fit abc", "fit_height", Json::array({"abc"}))["value"], nullptr);
    EXPECT_EQ(x_.size(w), (XView::Size{560, 864}));
  });
}

TEST_F(AppWebView, PushesArriveAsTheTextsSent) {
  run([&] {
    reports_.take("loaded");
    const std::string status =
        "\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026";
    const std::string last = "\U0001F600 \"quoted\" \\ </script>\n\u2028end";
    api_->_push_status(status);
    api_->_push_last(last);
    api_->_push_refresh();
    window_->eval("reportPushes()");
    EXPECT_EQ(reports_.take("pushes"),
              Json::array({Json::array({"status", status}), Json::array({"last", last}),
                           Json::array({"refresh"})}));
  });
}

TEST_F(AppWebView, CloseHidesDestroyWithoutQuittingHidesQuitEndsTheLoop) {
  std::atomic<bool> quit_sent{false};
  gui_thread_ = std::this_thread::get_id();
  window_->run([&] {
    try {
      reports_.take("loaded");
      const Window w = our_window();
      x_.request_close(w);
      EXPECT_TRUE(eventually([&] { return x_.visible_windows(::getpid()).empty(); }));
      // The page lives on behind the hidden window.
      EXPECT_EQ(probe("hidden", "get_presets")["settled"], "resolved");

      window_->show();
      EXPECT_TRUE(eventually([&] { return x_.the_visible_window(::getpid()).has_value(); }));
      window_->destroy();  // without quitting: the closing handler cancels and hides
      EXPECT_TRUE(eventually([&] { return x_.visible_windows(::getpid()).empty(); }));
      EXPECT_EQ(probe("after-destroy", "get_presets")["settled"], "resolved");

      quit_sent = true;
      api_->do_quit();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      api_->quitting = true;
      window_->destroy();
    }
  });
  EXPECT_TRUE(quit_sent.load()) << "the loop ended before Quit";
  EXPECT_TRUE(api_->quitting.load());
}

}  // namespace
}  // namespace tovalen::apptest
