// The real page in the program's own engine (WebKitGTK), signed in through the real Api: what
// the toolkit lays out differently from Chromium. Measured inside the page and reported back
// through the bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/api.h"
#include "bridge/dispatch.h"
#include "platform/webview.h"
#include "tests/desktop/support/page_reports.h"
#include "tests/desktop/support/app_program.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/temp_dir.h"

namespace tovalen::apptest {
namespace {

const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui" / "index.html";
const fs::path ARTIFACTS = fs::path(TOVALEN_BINARY_DIR) / "test-artifacts" / "page_webkit_layout";

// Once the signed-in screen shows its preset menus, reports for each the width of its label and
// the room its box leaves for it (inside border and padding), and the same heights.
constexpr const char* MEASURE_PRESETS = R"JS(
(function poll() {
  var sels = document.querySelectorAll('#signed-in .hk-preset');
  if (document.getElementById('signed-in').hidden || !sels.length || sels[0].options.length < 2) {
    setTimeout(poll, 50);
    return;
  }
  var ctx = document.createElement('canvas').getContext('2d');
  var out = [];
  sels.forEach(function (sel) {
    var cs = getComputedStyle(sel);
    ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
    var label = sel.options[sel.selectedIndex].textContent;
    var px = function (v) { return parseFloat(v) || 0; };
    out.push({
      label: label,
      text_width: ctx.measureText(label).width,
      room_width: sel.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight),
      text_height: px(cs.fontSize) * 1.15,
      room_height: sel.clientHeight - px(cs.paddingTop) - px(cs.paddingBottom)
    });
  });
  window.tovalen.report('presets', out);
})();
)JS";

TEST(PageInWebKit, PresetMenuLabelIsWhole) {
  const fs::path dir = test::fresh_dir("webkit-layout");
  Platform p = make_platform();
  auto box = std::make_shared<FakeSecretBox>();
  p.secret_box = [box] { return box; };
  auto* api = new Api(std::move(p), AppPaths{dir, dir});  // bridge threads may outlive the test
  api->cfg.set("account", Json{{"email", "sore@example.org"}, {"name", "Sore"}, {"token", "t"}});
  for (const char* k : {"hotkey_yi", "hotkey_he", "hotkey_en"}) api->cfg.set(k, "");
  auto window = make_webview();
  api->window = window;
  Reports reports;
  const WebView::Bridge real = make_bridge(*api);
  WindowSpec ws{"Tovalen", REAL_PAGE.string(), 560, 760, 460, 600, "#e3d4ba"};
  window->create(ws, [&reports, real](const std::string& op, const std::string& args) {
    if (op != "report") return real(op, args);
    Json a = Json::parse(args);
    reports.put(a.at(0).get<std::string>(), a.at(1));
    return std::string("null");
  });
  Json measured;
  EXPECT_TRUE(run_window(*window, *api, [&] {
    // The page may not have loaded yet, and a script run before that is lost: ask again.
    std::optional<Json> got;
    for (int i = 0; i < 60 && !got; ++i) {
      window->eval(MEASURE_PRESETS);
      got = reports.wait("presets", std::chrono::milliseconds(500));
    }
    if (!got) throw std::runtime_error("the page never showed its preset menus");
    measured = *got;
    fs::create_directories(ARTIFACTS);
    std::system(("import -window root " + (ARTIFACTS / "signed-in.png").string()).c_str());
  }));
  ASSERT_EQ(measured.size(), 3u) << measured.dump();
  for (const Json& m : measured) {
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(m["label"],
              "\u05e4\u05bf\u05d5\u05df \u05d3\u05e2\u05e8 \u05e8\u05e9\u05d9\u05de\u05d4");
    EXPECT_LE(m["text_width"].get<double>(), m["room_width"].get<double>()) << "label cut off";
    EXPECT_LE(m["text_height"].get<double>(), m["room_height"].get<double>()) << "label cut off";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen::apptest
