// The page's history in the program's own engine (WebKitGTK) against the real Api and the real
// X clipboard: the list as kept on disk, copy (another program then reads the text), delete,
// clear all and the keep-texts switch, driven by clicks in the page.
#include <gtest/gtest.h>

#include <optional>

#include "app/api.h"
#include "bridge/dispatch.h"
#include "history/history_store.h"
#include "platform/webview.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/page_reports.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/temp_dir.h"

namespace tovalen::apptest {
namespace {

const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui" / "index.html";
const std::string TEXT = "\u05d0 \u05d8\u05e2\u05e7\u05e1\u05d8 hello";

// Clicks through the history as a user would and reports what the page showed at each step.
constexpr const char* DRIVE = R"JS(
(function () {
  if (window.__driving) return;
  var list = document.getElementById('hist-list');
  if (!list || document.getElementById('signed-in').hidden || list.children.length < 2) return;
  window.__driving = true;
  var out = {};
  var texts = function () {
    return Array.prototype.map.call(list.querySelectorAll('.hist-text'), function (e) { return e.textContent; });
  };
  var until = function (ok, then) {
    (function poll() { if (ok()) then(); else setTimeout(poll, 30); })();
  };
  out.listed = texts();
  list.querySelector('.hist-copy').click();
  until(function () { return document.getElementById('hist-note').textContent !== ''; }, function () {
    out.note = document.getElementById('hist-note').textContent;
    list.querySelector('.hist-item.failed .hist-delete').click();
    until(function () { return list.children.length === 1; }, function () {
      out.after_delete = texts();
      document.getElementById('hist-clear').click();
      until(function () { return document.getElementById('ask').open; }, function () {
        document.querySelector('#ask-choices button[data-value="clear"]').click();
      });
      until(function () { return list.children.length === 0; }, function () {
        out.empty_shown = !document.getElementById('hist-empty').hidden;
        document.getElementById('hist-enabled').click();
        until(function () { return !document.getElementById('hist-off-note').hidden; }, function () {
          out.switch_checked = document.getElementById('hist-enabled').checked;
          window.tovalen.report('history', out);
        });
      });
    });
  });
})();
)JS";

TEST(PageHistoryInWebKit, ListCopyDeleteClearAndSwitch) {
  const fs::path dir = test::fresh_dir("webkit-history");
  Platform p = make_platform();
  auto box = std::make_shared<FakeSecretBox>();
  p.secret_box = [box] { return box; };
  auto* api = new Api(std::move(p), AppPaths{dir, dir});  // bridge threads may outlive the test
  api->cfg.set("account", Json{{"email", "sore@example.org"}, {"name", "Sore"}, {"token", "t"}});
  const std::int64_t now = api->history.wall_ms();
  const std::string done = api->history.store().begin("yi", now - 60000, 1, "RIFF-done", now);
  api->history.store().landed(done, TEXT, now);
  api->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  const std::string failed = api->history.store().begin("en", now, 1, "RIFF-failed", now);
  api->history.store().failed(failed, "HTTP Error 500: Internal Server Error", now,
                              api->history.retry_policy());

  auto window = make_webview();
  api->window = window;
  Reports reports;
  const WebView::Bridge real = make_bridge(*api);
  WindowSpec ws{"Tovalen", REAL_PAGE.string(), 560, 760, 460, 600, "#e3d4ba", {}};
  window->create(ws, [&reports, real](const std::string& op, const std::string& args) {
    if (op != "report") return real(op, args);
    Json a = Json::parse(args);
    reports.put(a.at(0).get<std::string>(), a.at(1));
    return std::string("null");
  });
  Json seen;
  std::optional<std::string> clip;
  EXPECT_TRUE(run_window(*window, *api, [&] {
    std::optional<Json> got;
    for (int i = 0; i < 60 && !got; ++i) {
      window->eval(DRIVE);
      got = reports.wait("history", std::chrono::milliseconds(500));
    }
    if (!got) throw std::runtime_error("the page never went through its history");
    seen = *got;
    clip = testing::clipboard_out();
  }));
  EXPECT_EQ(
      seen["listed"],
      (Json{"\u05e0\u05d9\u05d8 \u05d2\u05e2\u05dc\u05d5\u05e0\u05d2\u05e2\u05df: HTTP Error 500: "
            "Internal Server Error",
            TEXT}))
      << seen.dump();
  EXPECT_EQ(seen["note"], "\u05e7\u05d0\u05b8\u05e4\u05bc\u05d9\u05e8\u05d8 \u2713");
  EXPECT_EQ(clip, TEXT) << "another program reads what the copy put on the clipboard";
  EXPECT_EQ(seen["after_delete"], Json{TEXT});
  EXPECT_EQ(seen["empty_shown"], true);
  EXPECT_EQ(seen["switch_checked"], false);
  EXPECT_TRUE(api->history.store().list().empty());
  EXPECT_FALSE(fs::exists(api->history.store().wav_path(failed)));
  EXPECT_EQ(api->cfg.get("history"), false);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen::apptest
