// The GTK main window shows only the page it was opened on, with the real Api behind its
// bridge: script navigations, new windows and drops load nothing (a local test server sees no
// request), a clicked web link goes to the browser hand-off, and a page other than ours, put
// into the view around the policy by a test-only hook, gets only error answers.
#include "platform/webview_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/api.h"
#include "base/log.h"
#include "bridge/dispatch.h"
#include "platform/webview.h"
#include "tests/desktop/support/counting_server.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/page_reports.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/webview_hooks.h"
#include "tests/desktop/support/xdnd_source.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/for_the_process.h"
#include "tests/support/scoped_env.h"

namespace tovalen::apptest {
namespace {

const fs::path PAGES = fs::path(TOVALEN_TEST_SOURCE_DIR) / "desktop/pages/policy";
const std::string NOT_OUR_PAGE = "the bridge answers only the program's own page";

class WebViewPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("policy");
    log_open_file((dir_ / "startup.log").string());
    Platform p = make_platform();
    auto box = std::make_shared<FakeSecretBox>();
    p.secret_box = [box] { return box; };
    // Bridge threads may outlive the test.
    api_ = test::for_the_process(new Api(std::move(p), AppPaths{dir_, dir_}));
    window_ = make_webview();
    hooks_ = ViewHooks(window_);
    api_->window = window_;
    const WebView::Bridge real = make_bridge(*api_);
    WindowSpec ws{"Tovalen", (PAGES / "index.html").string(), 560, 760, 460, 600, "#e3d4ba", {}};
    ws.open_link = [this](const std::string& uri) {
      std::lock_guard<std::mutex> lock(mu_);
      links_.push_back(uri);
    };
    window_->create(ws, [this, real](const std::string& op, const std::string& args) {
      if (op == "report") {
        Json a = Json::parse(args);
        reports_.put(a.at(0).get<std::string>(), a.at(1));
        return std::string("null");
      }
      ++real_calls_;
      return real(op, args);
    });
    window_->on_closing([api = api_] { return api->on_closing(); });
  }
  void TearDown() override {
    log_open_file("");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string page() const { return page_uri((PAGES / "index.html").string()); }
  std::string other() const { return page_uri((PAGES / "other.html").string()); }

  // Clicks the middle of the window as the user would.
  void click(Window w) {
    ASSERT_TRUE(pagee2e::xdotool({"mousemove", "--window", std::to_string(w), "200", "200"}));
    ASSERT_TRUE(pagee2e::xdotool({"click", "1"}));
  }

  std::vector<std::string> log() const { return log_messages(read_text(dir_ / "startup.log")); }
  bool logged(const std::string& line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> links() {
    std::lock_guard<std::mutex> lock(mu_);
    return links_;
  }

  Json probe(const std::string& tag, const std::string& op, const Json& args = Json::array()) {
    return apptest::probe(*window_, reports_, tag, op, args);
  }

  // Our page is showing and its bridge answers.
  void expect_our_page(const std::string& uri) {
    EXPECT_EQ(hooks_.uri(), uri);
    EXPECT_EQ(hooks_.evaluate("document.title"), "\"policy test page\"");
    EXPECT_EQ(probe("state", "get_state")["settled"], "resolved");
  }

  Window our_window() { return x_.wait_visible_window(::getpid()); }

  void run(const std::function<void()>& driver) {
    EXPECT_TRUE(run_window(*window_, *api_, [&] {
      reports_.take("loaded");
      driver();
    }));
  }

  // Developer tools as a development build has them when nobody asks for them.
  test::ScopedEnv tools_{"TOVALEN_WEB_INSPECTOR", "0"};
  fs::path dir_;
  Api* api_ = nullptr;
  std::shared_ptr<WebView> window_;
  ViewHooks hooks_{nullptr};
  Reports reports_;
  XView x_;
  CountingServer server_;
  std::atomic<int> real_calls_{0};
  std::mutex mu_;
  std::vector<std::string> links_;
};

TEST_F(WebViewPolicy, ScriptNavigationsAndNewWindowsLoadNothing) {
  run([&] {
    const std::string web = server_.base();
    // `refused`: the navigation refused in the log.
    struct Case {
      std::string script, refused;
    };
    const std::vector<Case> cases = {
        {"location.href = 'other.html'", other()},
        {"location.assign(" + json_string_literal(web + "/assigned?k=secret") + ")",
         web + "/assigned"},
        {"location.replace(" + json_string_literal(web + "/replaced") + ")", web + "/replaced"},
        {"document.getElementById('blank').click()", page_uri((PAGES / "blank.html").string())},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      window_->eval(c.script);
      EXPECT_TRUE(eventually([&] { return logged("navigation refused: " + c.refused); }));
      expect_our_page(page());
    }
    // Without the user's click a script opens no window at all (the engine's own blocker).
    window_->eval("window.tovalen.report('opened', [window.open('opened.html'), window.open(" +
                  json_string_literal(web + "/opened") + ", '_blank')].map(w => w === null))");
    EXPECT_EQ(reports_.take("opened"), Json::array({true, true}));
    EXPECT_EQ(x_.visible_windows(::getpid()).size(), 1u);
    EXPECT_TRUE(links().empty());
    // A development build run without asking for them has no developer tools either.
    EXPECT_FALSE(hooks_.developer_extras());
    // A fragment change stays on the page.
    window_->eval("location.hash = 'signed-in'");
    EXPECT_TRUE(eventually([&] { return hooks_.uri() == page() + "#signed-in"; }));
    expect_our_page(page() + "#signed-in");
    EXPECT_EQ(server_.requests(), 0);
  });
}

TEST_F(WebViewPolicy, WhatTheUserClicksOpensNoWindowAndWebLinksGoToTheBrowser) {
  run([&] {
    const Window w = our_window();
    const std::string web = server_.base();
    // Something over the whole window, clicked through the X server. First a button whose
    // handler opens windows, as the user's click allows it to.
    hooks_.evaluate(
        "var b = document.createElement('div'); b.id = 'cover';"
        "b.style = 'position:fixed;inset:0'; b.onclick = function () {"
        "  window.tovalen.report('opened', [window.open('opened.html'), window.open(" +
        json_string_literal(web + "/popup") +
        ")].map(w => w === null)); };"
        "document.body.appendChild(b); true");
    click(w);
    EXPECT_EQ(reports_.take("opened"), Json::array({true, true}));
    EXPECT_TRUE(eventually([&] {
      return logged("navigation refused: " + page_uri((PAGES / "opened.html").string())) &&
             logged("navigation refused: " + web + "/popup");
    }));
    EXPECT_EQ(x_.visible_windows(::getpid()).size(), 1u);

    // Then links: a local one and a web one, in this window and for a new one.
    struct Case {
      std::string href, target, refused, browser;
    };
    const std::vector<Case> cases = {
        {"other.html", "", other(), ""},
        {"elsewhere.html", "_blank", page_uri((PAGES / "elsewhere.html").string()), ""},
        {web + "/clicked?k=v", "", "", web + "/clicked?k=v"},
        {web + "/blank", "_blank", "", web + "/blank"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.href + " " + c.target);
      const auto before = links().size();
      hooks_.evaluate(
          "document.getElementById('cover').remove();"
          "var a = document.createElement('a'); a.id = 'cover'; a.href = " +
          json_string_literal(c.href) + "; a.target = " + json_string_literal(c.target) +
          "; a.textContent = 'out'; a.style = 'position:fixed;inset:0;display:block';"
          "document.body.appendChild(a); true");
      click(w);
      if (!c.browser.empty()) {
        EXPECT_TRUE(eventually([&] { return links().size() == before + 1; }));
        const auto now = links();
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_EQ(now.back(), c.browser);
        EXPECT_TRUE(logged("link handed to the browser: " + uri_for_log(c.browser)));
      } else {
        EXPECT_TRUE(eventually([&] { return logged("navigation refused: " + c.refused); }));
        EXPECT_EQ(links().size(), before);
      }
      expect_our_page(page());
    }
    EXPECT_EQ(x_.visible_windows(::getpid()).size(), 1u);
    EXPECT_EQ(server_.requests(), 0);
  });
}

TEST_F(WebViewPolicy, AnotherPageInTheViewGetsOnlyErrors) {
  run([&] {
    EXPECT_EQ(probe("before", "get_state")["settled"], "resolved");
    const int calls = real_calls_;
    const std::string settings_before = read_text(dir_ / "settings.json");

    hooks_.load_bypassing_policy(other());
    EXPECT_EQ(hooks_.uri(), other());
    std::string outcomes;
    EXPECT_TRUE(eventually([&] {
      outcomes = hooks_.evaluate("window.outcomes");
      return Json::parse(outcomes, nullptr, false).size() == 3;
    })) << outcomes;
    EXPECT_EQ(Json::parse(outcomes), Json::array({
                                         Json::array({"logout", "rejected", NOT_OUR_PAGE}),
                                         Json::array({"set_hotkey", "rejected", NOT_OUR_PAGE}),
                                         Json::array({"get_state", "rejected", NOT_OUR_PAGE}),
                                     }));
    // The message posted around the shim is refused as well.
    EXPECT_TRUE(eventually([&] {
      const auto lines = log();
      return std::count(lines.begin(), lines.end(),
                        "bridge call refused: logout from " + other()) == 2;
    }));
    EXPECT_TRUE(logged("bridge call refused: set_hotkey from " + other()));
    EXPECT_EQ(real_calls_, calls);
    EXPECT_EQ(read_text(dir_ / "settings.json"), settings_before);
  });
}

TEST_F(WebViewPolicy, TheContextMenuOffersOnlyEditing) {
  run([&] {
    const Window w = our_window();
    hooks_.watch_context_menus();
    // On the page itself: reload, back, forward and inspect would be all there is; no menu.
    ASSERT_TRUE(pagee2e::xdotool({"mousemove", "--window", std::to_string(w), "200", "200"}));
    ASSERT_TRUE(pagee2e::xdotool({"click", "3"}));
    EXPECT_TRUE(eventually([&] { return hooks_.menus().asked == 1; }));
    EXPECT_TRUE(hooks_.menus().shown.empty());

    // In a field with its text selected: only what edits or copies text.
    hooks_.evaluate(
        "var f = document.createElement('textarea'); f.value = 'some text';"
        "f.style = 'position:fixed;inset:0;width:100%;height:100%';"
        "document.body.appendChild(f); f.focus(); f.select(); true");
    ASSERT_TRUE(pagee2e::xdotool({"click", "3"}));
    EXPECT_TRUE(eventually([&] { return hooks_.menus().asked == 2; }));
    const auto shown = hooks_.menus().shown;
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<int> editing = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    };
    EXPECT_NE(std::find(shown[0].begin(), shown[0].end(), WEBKIT_CONTEXT_MENU_ACTION_COPY),
              shown[0].end());
    for (int a : shown[0])
      EXPECT_NE(std::find(editing.begin(), editing.end(), a), editing.end()) << "action " << a;
  });
}

// Developer tools asked for: a development build keeps them, a packaged one still has none.
class WebViewPolicyWithTools : public WebViewPolicy {
 protected:
  void SetUp() override {
    asked_.emplace("TOVALEN_WEB_INSPECTOR", "1");
    WebViewPolicy::SetUp();
  }
  std::optional<test::ScopedEnv> asked_;
};

TEST_F(WebViewPolicyWithTools, OnlyADevelopmentBuildKeepsInspectorAndReloadWhenAsked) {
  run([&] {
    const Window w = our_window();
    EXPECT_EQ(hooks_.developer_extras(), !TOVALEN_PACKAGED);
    hooks_.watch_context_menus();
    ASSERT_TRUE(pagee2e::xdotool({"mousemove", "--window", std::to_string(w), "200", "200"}));
    ASSERT_TRUE(pagee2e::xdotool({"click", "3"}));
    EXPECT_TRUE(eventually([&] { return hooks_.menus().asked == 1; }));
    const auto shown = hooks_.menus().shown;
    if (TOVALEN_PACKAGED) {
      EXPECT_TRUE(shown.empty());
      return;
    }
    ASSERT_EQ(shown.size(), 1u);
    for (int a : {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
      EXPECT_NE(std::find(shown[0].begin(), shown[0].end(), a), shown[0].end()) << "action " << a;
  });
}

TEST_F(WebViewPolicy, DropsAreRefusedAndLoadNothing) {
  run([&] {
    const Window w = our_window();
    struct Case {
      std::string type, data;
    };
    const std::vector<Case> cases = {
        {"text/uri-list", other() + "\r\n"},
        {"text/uri-list", server_.base() + "/dropped\r\n"},
        {"text/x-moz-url", server_.base() + "/dropped\n" + "a link"},
        {"text/plain", "dropped text"},
        {"UTF8_STRING", server_.base() + "/dropped"},
    };
    XdndSource source;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.type + " " + c.data);
      const DropOutcome o = source.drop(w, c.type, c.data);
      EXPECT_FALSE(o.accepted);
      EXPECT_FALSE(o.succeeded);
      EXPECT_FALSE(o.data_asked);
      // The target took part in the protocol and said no.
      EXPECT_TRUE(o.aware && o.status && o.finished);
      expect_our_page(page());
    }
    EXPECT_EQ(server_.requests(), 0);
  });
}

}  // namespace
}  // namespace tovalen::apptest
