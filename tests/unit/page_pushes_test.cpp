#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/page.h"
#include "tests/fakes/fake_webview.h"

namespace tovalen {
namespace {

// The page's callbacks exactly as the page receives them: names, argument order, the JSON of
// each argument (every non-ASCII character a \u escape) and the guard of the optional ones.
TEST(PagePushes, EachPushIsItsScriptByteForByte) {
  struct Case {
    const char* what;
    std::function<void(Page&)> push;
    std::string script;
  } cases[] = {
      {"status line", [](Page& p) { p.status("\u25cf \u05e8\u05e2\u05e7\u2026"); },
       R"(window.appStatus("\u25cf \u05e8\u05e2\u05e7\u2026"))"},
      {"status with quotes, a line break and markup",
       [](Page& p) { p.status("say \"hi\"\n</script>\\"); },
       R"(window.appStatus("say \"hi\"\n</script>\\"))"},
      {"status with bytes that are no UTF-8", [](Page& p) { p.status("a\xff"); },
       R"(window.appStatus("a\ufffd"))"},
      {"last text beyond the BMP", [](Page& p) { p.last("\U0001F600 \u05d0"); },
       R"(window.appLast("\ud83d\ude00 \u05d0"))"},
      {"empty last text", [](Page& p) { p.last(""); }, R"(window.appLast(""))"},
      {"refresh", [](Page& p) { p.refresh(); }, "window.appRefresh()"},
      {"history", [](Page& p) { p.history(); }, "window.appHistory && window.appHistory()"},
      {"update available",
       [](Page& p) { p.update_available(20260101, "https://example.test/a b/\u05d0.run"); },
       R"(window.appUpdate && window.appUpdate(20260101, "https://example.test/a b/\u05d0.run"))"},
      {"update available, a version code past 32 bits",
       [](Page& p) { p.update_available(9007199254740993, "u"); },
       R"(window.appUpdate && window.appUpdate(9007199254740993, "u"))"},
      {"update failed",
       [](Page& p) { p.update_failed("the download broke off: \"Connection reset\""); },
       R"(window.appUpdateFailed && window.appUpdateFailed("the download broke off: \"Connection reset\""))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_shared<FakeWebView>();
    std::shared_ptr<WebView> window = fake;
    Page page(window);
    c.push(page);
    EXPECT_EQ(fake->scripts(), std::vector<std::string>{c.script});
  }
}

// A push never stands in its caller's way: before the window exists nothing is sent, a page
// that throws is ignored, and the window set later is the one pushed to. The update banner alone
// passes its failure on, since the update check counts a banner not shown as a failed check.
TEST(PagePushes, FireAndForgetButTheUpdateBanner) {
  std::shared_ptr<WebView> window;
  Page page(window);
  EXPECT_NO_THROW(page.status("before the window"));
  EXPECT_NO_THROW(page.update_failed("before the window"));
  EXPECT_THROW(page.update_available(2, "u"), std::runtime_error);

  auto fake = std::make_shared<FakeWebView>();
  window = fake;
  fake->fail_eval = true;
  EXPECT_NO_THROW(page.status("x"));
  EXPECT_NO_THROW(page.last("x"));
  EXPECT_NO_THROW(page.refresh());
  EXPECT_NO_THROW(page.history());
  EXPECT_NO_THROW(page.update_failed("x"));
  EXPECT_THROW(page.update_available(2, "u"), std::runtime_error);
  fake->fail_eval = false;
  page.refresh();
  EXPECT_EQ(fake->scripts(), std::vector<std::string>{"window.appRefresh()"});
}

}  // namespace
}  // namespace tovalen
