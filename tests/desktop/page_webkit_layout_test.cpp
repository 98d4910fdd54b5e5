// The real page in the program's own engine (WebKitGTK), signed in through the real Api: what
// the toolkit lays out differently from Chromium. Measured inside the page and reported back
// through the bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/api.h"
#include "bridge/dispatch.h"
#include "history/history_store.h"
#include "platform/webview.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/page_reports.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/for_the_process.h"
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

// Opens the real page in a window whose bridge also takes the page's reports, runs `script`
// until the page reports `name` (a script run before the page has loaded is lost: it is asked
// again), screenshots the screen as `shot` and answers the report.
Json report_of_page(Api& api, const char* script, const std::string& name,
                    const std::string& shot) {
  auto window = make_webview();
  api.window = window;
  Reports reports;
  const WebView::Bridge real = make_bridge(api);
  WindowSpec ws{"Tovalen", REAL_PAGE.string(), 560, 760, 460, 600, "#e3d4ba"};
  window->create(ws, [&reports, real](const std::string& op, const std::string& args) {
    if (op != "report") return real(op, args);
    Json a = Json::parse(args);
    reports.put(a.at(0).get<std::string>(), a.at(1));
    return std::string("null");
  });
  Json answer;
  EXPECT_TRUE(run_window(*window, api, [&] {
    std::optional<Json> got;
    for (int i = 0; i < 60 && !got; ++i) {
      window->eval(script);
      got = reports.wait(name, std::chrono::milliseconds(500));
    }
    if (!got) throw std::runtime_error("the page never reported \"" + name + "\"");
    answer = *got;
    fs::create_directories(ARTIFACTS);
    std::system(("import -window root " + (ARTIFACTS / shot).string()).c_str());
  }));
  return answer;
}

TEST(PageInWebKit, PresetMenuLabelIsWhole) {
  const fs::path dir = test::fresh_dir("webkit-layout");
  Platform p = make_platform();
  auto box = std::make_shared<FakeSecretBox>();
  p.secret_box = [box] { return box; };
  // Bridge threads may outlive the test.
  auto* api = test::for_the_process(new Api(std::move(p), AppPaths{dir, dir}));
  api->cfg.set("account", Json{{"email", "sore@example.org"}, {"name", "Sore"}, {"token", "t"}});
  for (const char* k : {"hotkey_yi", "hotkey_he", "hotkey_en"}) api->cfg.set(k, "");
  const Json measured = report_of_page(*api, MEASURE_PRESETS, "presets", "signed-in.png");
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

// Goes through a table of page states with the real program behind the page; in each, every
// painted line of text must lie inside its card's content box (inside #app where it has no
// card), an error's text clear of its mark, and a transient note must move nothing. Each step
// reports what broke, by text.
constexpr const char* WALK_STATES = R"JS(
(function () {
  if (window.__walking) return;
  var $ = function (id) { return document.getElementById(id); };
  if ($('signed-in').hidden || document.querySelectorAll('#hist-list .hist-item').length < 2) return;
  window.__walking = true;
  var until = function (ok, then) { (function poll() { if (ok()) then(); else setTimeout(poll, 30); })(); };
  var shown = function (el) { return !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length); };
  var box = function (el) {
    var r = el.getBoundingClientRect(), cs = getComputedStyle(el), px = function (v) { return parseFloat(v) || 0; };
    return { left: r.left + px(cs.borderLeftWidth) + px(cs.paddingLeft), right: r.right - px(cs.borderRightWidth) - px(cs.paddingRight),
             top: r.top + px(cs.borderTopWidth) + px(cs.paddingTop), bottom: r.bottom - px(cs.borderBottomWidth) - px(cs.paddingBottom) };
  };
  var SLACK = 1;
  var check = function (state) {
    var faults = [];
    var walker = document.createTreeWalker($('app'), NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.nodeValue.trim() || !shown(n.parentElement)) continue;
      if (n.parentElement.closest('.vh, dialog:not([open]), select')) continue;
      var holder = n.parentElement.closest('.card, .banner, .top, .foot, dialog') || $('app');
      var b = box(holder);
      var range = document.createRange();
      range.selectNodeContents(n);
      var rects = range.getClientRects();
      for (var i = 0; i < rects.length; i++) {
        var r = rects[i];
        if (r.width === 0) continue;
        if (r.left < b.left - SLACK || r.right > b.right + SLACK || r.top < b.top - SLACK || r.bottom > b.bottom + SLACK)
          faults.push(state + ': "' + n.nodeValue.trim().slice(0, 40) + '" at x ' + Math.round(r.left) + '..' + Math.round(r.right) +
                      ' y ' + Math.round(r.top) + '..' + Math.round(r.bottom) + ' outside ' + (holder.id || holder.className) +
                      ' ' + Math.round(b.left) + '..' + Math.round(b.right) + ' y ' + Math.round(b.top) + '..' + Math.round(b.bottom));
      }
    }
    document.querySelectorAll('.field-error, .form-error').forEach(function (slot) {
      var t = slot.querySelector('.msg-text');
      if (!shown(slot) || !t) return;
      var mark = parseFloat(getComputedStyle(slot, '::before').width) || 0;
      if (t.getBoundingClientRect().right > box(slot).right - mark + SLACK)
        faults.push(state + ': the error mark covers "' + t.textContent.slice(0, 40) + '"');
    });
    return faults;
  };
  var places = function () {
    return Array.prototype.map.call(document.querySelectorAll('#app .card, #foot'), function (el) {
      var r = el.getBoundingClientRect();
      return [Math.round(r.top), Math.round(r.left), Math.round(r.width), Math.round(r.height)].join(',');
    }).join(' ');
  };
  var out = { faults: [], moved: [], alignment: {} };
  out.faults = out.faults.concat(check('signed in with history'));
  window.appStatus('\u26a0\ufe0f ' + 'Connection refused (Failed to connect to 127.0.0.1 port 48700)');
  window.appLast('Hello there, this dictation is English');
  out.faults = out.faults.concat(check('status error, English last text'));
  // Each text sits on its own language's side: English from the left, Yiddish from the right.
  var side = function (el) { var r = el.getBoundingClientRect(), c = box(el.parentElement); return Math.abs(r.left - c.left) < Math.abs(c.right - r.right) ? 'left' : 'right'; };
  var firstLine = function (el) { var range = document.createRange(); range.selectNodeContents(el); return range.getClientRects()[0]; };
  var lineSide = function (el) { var r = firstLine(el), c = box(el); return Math.abs(r.left - c.left) < Math.abs(c.right - r.right) ? 'left' : 'right'; };
  out.alignment.last = lineSide($('last'));
  document.querySelectorAll('#hist-list .hist-text').forEach(function (t) { out.alignment[t.textContent.slice(0, 12)] = lineSide(t); });
  var before = places();
  var preset = document.querySelector('.hk-row[data-lang="yi"] .hk-preset');
  preset.value = 'ctrl+alt+y';
  preset.dispatchEvent(new Event('change'));
  until(function () { return !!document.querySelector('.hk-row[data-lang="yi"] .hk-saved'); }, function () {
   if (places() !== before) out.moved.push('the saved note moved the page: ' + before + ' -> ' + places());
   out.faults = out.faults.concat(check('shortcut saved'));
   before = places();
   document.querySelector('#hist-list .hist-copy').click();
   until(function () { return $('hist-note').textContent !== ''; }, function () {
    if (places() !== before) out.moved.push('the copied note moved the page: ' + before + ' -> ' + places());
    out.faults = out.faults.concat(check('copied note'));
    $('hist-enabled').click();
    until(function () { return $('ask').open; }, function () {
      out.faults = out.faults.concat(check('asking before the switch'));
      document.querySelector('#ask-choices button[data-value="keep"]').click();
      until(function () { return !$('hist-off-note').hidden; }, function () {
        out.faults = out.faults.concat(check('history off'));
        $('view-logs').click();
        until(function () { return !$('logs-msg').hidden || !$('logs-panel').hidden; }, function () {
          out.faults = out.faults.concat(check('logs'));
          window.appUpdateFailed('the download broke off: Connection reset by peer');
          out.faults = out.faults.concat(check('update failed'));
          $('logout').click();
          until(function () { return $('ask').open; }, function () {
            document.querySelector('#ask-choices button[data-value="keep"]').click();
            until(function () { return !$('signed-out').hidden && !$('f-email').hidden; }, function () {
              $('f-email-email').value = 'not an address';
              $('f-email').requestSubmit();
              until(function () { return !$('f-email-email-error').hidden; }, function () {
                out.faults = out.faults.concat(check('sign-in field error'));
                window.tovalen.report('walk', out);
              });
            });
          });
        });
      });
    });
   });
  });
})();
)JS";

TEST(PageInWebKit, EveryTextStaysInItsCardAndNothingMovesForANote) {
  const fs::path dir = test::fresh_dir("webkit-walk");
  Platform p = make_platform();
  auto box = std::make_shared<FakeSecretBox>();
  p.secret_box = [box] { return box; };
  auto* api = test::for_the_process(new Api(std::move(p), AppPaths{dir, dir}));
  api->cfg.set("account", Json{{"email", "sore@example.org"}, {"name", "Sore"}, {"token", "t"}});
  const std::int64_t now = api->history.wall_ms();
  const std::string done = api->history.store().begin("en", now - 60000, 1, "RIFF-done", now);
  api->history.store().landed(done, "This text came back in English, a long one that wraps", now);
  api->history.set_retry_policy(RetryPolicy{3600, 3600, 24 * 3600});
  const std::string failed = api->history.store().begin("yi", now, 1, "RIFF-failed", now);
  api->history.store().failed(failed,
                              "Connection refused (Failed to connect to 127.0.0.1 port 48700)", now,
                              api->history.retry_policy());
  const Json seen = report_of_page(*api, WALK_STATES, "walk", "signed-out-error.png");
  EXPECT_EQ(seen["faults"], Json::array()) << seen["faults"].dump(1);
  EXPECT_EQ(seen["moved"], Json::array()) << seen["moved"].dump(1);
  EXPECT_EQ(seen["alignment"]["last"], "left") << seen.dump();
  EXPECT_EQ(seen["alignment"]["This text ca"], "left") << seen.dump();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen::apptest
