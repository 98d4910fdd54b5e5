// The update check against release files served on 127.0.0.1: what one check logs, shows,
// announces and keeps for each kind of manifest, and the check thread's rhythm.
#include <gtest/gtest.h>

#include "tests/integration/update_rig.h"
#include "tests/support/deep_json.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/in_order.h"

namespace tovalen {
namespace {

using test::eventually;

const char* const TRAY_TITLE = "\U0001F195 Tovalen \u2014 update available";
const std::pair<std::string, std::string> TRAY_NOTE{"A newer version is ready. Click to install.",
                                                    "\U0001F195 Tovalen update"};

TEST(UpdateCheck, EachKindOfManifest) {
  struct Case {
    const char* what;
    const char* installed;  // version.txt; nullptr: none (code 0)
    // The manifest: "publish:N" publishes the signed installer as version N, "publish-json:V"
    // publishes it with the versionCode V (JSON); "missing" serves none; "unreachable" points the
    // check at a closed port; anything else is the file's text.
    std::string manifest;
    std::vector<std::string> log;  // exactly; a line ending in "*" matches by its beginning
    bool announced;
    bool fail_push = false;
    bool no_tray = false;
  } cases[] = {
      {"equal", "58", "publish:58", {"update check: installed=58 latest=58"}, false},
      {"lower", "58", "publish:57", {"update check: installed=58 latest=57"}, false},
      {"newer with empty url",
       "58",
       R"({"versionCode":59,"url":""})",
       {"update check: installed=58 latest=59"},
       false},
      {"newer without url",
       "58",
       R"({"versionCode":59})",
       {"update check: installed=58 latest=59"},
       false},
      {"newer",
       "58",
       "publish:59",
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59): tray notification + window raised"},
       true},
      {"newer as a text",
       "58",
       "publish-json:\"59\"",
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59): tray notification + window raised"},
       true},
      {"newer with a fraction",
       "58",
       "publish-json:59.7",
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59): tray notification + window raised"},
       true},
      {"a fraction that cuts to the installed code",
       "58",
       "publish-json:58.9",
       {"update check: installed=58 latest=58"},
       false},
      {"installed code 0",
       nullptr,
       "publish:1",
       {"update check: installed=0 latest=1", "update banner shown (v1)",
        "update announced (v1): tray notification + window raised"},
       true},
      {"no tray",
       "58",
       "publish:59",
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59): tray notification + window raised"},
       true,
       false,
       true},
      {"not JSON",
       "58",
       "<html>busy</html>",
       {"update check failed: manifest is not JSON: *"},
       false},
      {"versionCode nested deep",
       "58",
       R"({"versionCode":)" + test::nested_arrays(test::HOSTILE_DEPTH) +
           R"(,"url":"http://x/y.exe"})",
       {"update check failed: manifest is not JSON: JSON nested deeper than 256 levels"},
       false},
      {"a deep member beside a newer version",
       "58",
       R"({"versionCode":59,"url":"http://x/y.exe","notes":)" +
           test::nested_objects(test::HOSTILE_DEPTH) + "}",
       {"update check failed: manifest is not JSON: JSON nested deeper than 256 levels"},
       false},
      {"not an object",
       "58",
       "[59]",
       {"update check failed: manifest is not a JSON object"},
       false},
      {"bad versionCode text",
       "58",
       R"({"versionCode":"new","url":"http://x/y.exe"})",
       {"update check failed: versionCode is not a whole number: \"new\""},
       false},
      {"oversized",
       "58",
       R"({"versionCode":59,"url":")" + std::string(1 << 20, 'u') + "\"}",
       {"update check failed: response body larger than 1048576 bytes"},
       false},
      {"error status", "58", "missing", {"update check failed: HTTP Error 404: Not Found"}, false},
      {"unreachable", "58", "unreachable", {"update check failed: Connection refused*"}, false},
      {"push into the page fails",
       "58",
       "publish:59",
       {"update check: installed=58 latest=59", "update check failed: page gone"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::UpdateRig rig;
    if (c.installed) rig.set_installed(c.installed);
    if (c.no_tray) rig.api->tray = nullptr;
    rig.window->hide();
    rig.window->fail_eval = c.fail_push;
    std::string url;
    if (c.manifest.rfind("publish:", 0) == 0) {
      url = rig.publish("signed.exe", std::stoll(c.manifest.substr(8)));
    } else if (c.manifest.rfind("publish-json:", 0) == 0) {
      url = rig.publish("signed.exe", 1);
      rig.write_manifest(
          json_text(Json{{"versionCode", Json::parse(c.manifest.substr(13))}, {"url", url}}));
    } else if (c.manifest == "unreachable") {
      rig.api->updater.update_manifest_url =
          "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x";
    } else if (c.manifest != "missing") {
      rig.write_manifest(c.manifest);
    }

    rig.api->updater._check_update_once();

    const auto logs = rig.logs();
    ASSERT_EQ(logs.size(), c.log.size()) << ::testing::PrintToString(logs);
    EXPECT_TRUE(test::in_order(logs, c.log)) << ::testing::PrintToString(logs);
    const auto scripts = rig.window->scripts();
    const auto titles = rig.tray->titles();
    if (c.announced) {
      ASSERT_EQ(scripts.size(), 1u);
      const std::string latest = c.log[1].substr(22, c.log[1].size() - 23);  // "(vN)"
      EXPECT_EQ(scripts[0],
                "window.appUpdate && window.appUpdate(" + latest + ", \"" + url + "\")");
      EXPECT_EQ(rig.api->updater.update_url(), url);
      EXPECT_TRUE(rig.window->visible());
      EXPECT_EQ(rig.window->shows(), 1);
      if (c.no_tray) {
        EXPECT_TRUE(titles.empty());
      } else {
        EXPECT_EQ(titles, std::vector<std::string>{TRAY_TITLE});
        EXPECT_EQ(rig.tray->notes(), (std::vector<std::pair<std::string, std::string>>{TRAY_NOTE}));
      }
    } else {
      EXPECT_TRUE(scripts.empty());
      EXPECT_TRUE(titles.empty());
      EXPECT_TRUE(rig.tray->notes().empty());
      EXPECT_FALSE(rig.window->visible());
      EXPECT_EQ(rig.window->shows(), 0);
      // Only a failed push keeps the address: it was stored before the push.
      EXPECT_EQ(rig.api->updater.update_url().has_value(), c.fail_push);
    }
  }
}

// A release host may move its files: the check follows it a few redirects far, within https (and
// http on this computer), and fetches nothing by another scheme.
TEST(UpdateCheck, TheManifestIsFollowedThroughRedirectsButNotToOtherSchemes) {
  const std::string manifest = std::string(backend::RELEASE_PREFIX) + backend::MANIFEST_NAME;
  const struct {
    std::string where;  // the manifest address after the server's own
    std::vector<std::string> log;
  } cases[] = {
      {"/redirect/hops/0" + manifest,
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59)*"}},
      {"/redirect/hops/4" + manifest,
       {"update check: installed=58 latest=59", "update banner shown (v59)",
        "update announced (v59)*"}},
      {"/redirect/hops/5" + manifest, {"update check failed: more than 5 redirects"}},
      {"/redirect/to/302?gopher://127.0.0.1:9/_x",
       {"update check failed: a redirect to gopher: only https addresses are fetched, and http "
        "ones on this computer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    test::UpdateRig rig;
    rig.set_installed("58");
    rig.window->hide();
    rig.publish("signed.exe", 59);
    rig.api->updater.update_manifest_url = rig.base() + c.where;
    rig.api->updater._check_update_once();
    const auto logs = rig.logs();
    ASSERT_EQ(logs.size(), c.log.size()) << ::testing::PrintToString(logs);
    EXPECT_TRUE(test::in_order(logs, c.log)) << ::testing::PrintToString(logs);
  }
  // Another scheme as the manifest address itself.
  test::UpdateRig rig;
  rig.api->updater.update_manifest_url = "file:///etc/passwd";
  rig.api->updater._check_update_once();
  EXPECT_EQ(rig.logs(), std::vector<std::string>{"update check failed: an address without a host"});
}

TEST(UpdateCheck, AFailedTitleSkipsTheNotificationButStillRaisesTheWindow) {
  test::UpdateRig rig;
  rig.set_installed("58");
  rig.publish("signed.exe", 59);
  rig.tray->fail_calls = true;
  rig.window->hide();
  rig.api->updater._check_update_once();
  EXPECT_TRUE(rig.tray->notes().empty());
  EXPECT_TRUE(rig.window->visible());
  EXPECT_TRUE(
      test::in_order(rig.logs(), {"update announced (v59): tray notification + window raised"}));
}

TEST(UpdateCheck, UnreachableManifestIsTriedAgainAPeriodLater) {
  test::UpdateRig rig;
  rig.api->updater.update_manifest_url =
      "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x";
  rig.api->updater.update_first_wait = std::chrono::milliseconds(0);
  rig.api->updater.update_period = std::chrono::milliseconds(200);
  rig.api->updater._start_update_check();
  ASSERT_TRUE(eventually([&] {
    int failed = 0;
    for (const auto& l : rig.logs())
      failed += l.rfind("update check failed: Connection refused", 0) == 0;
    return failed >= 2;
  }));
}

TEST(UpdateCheck, ANewerBuildIsAnnouncedAgainOnEveryCheck) {
  test::UpdateRig rig;
  rig.set_installed("58");
  const std::string url = rig.publish("signed.exe", 60);
  rig.api->updater.update_first_wait = std::chrono::milliseconds(0);
  rig.api->updater.update_period = std::chrono::milliseconds(200);
  rig.api->updater._start_update_check();
  ASSERT_TRUE(
      eventually([&] { return rig.window->shows() >= 2 && rig.tray->notes().size() >= 2; }));
  const auto scripts = rig.window->scripts();
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], scripts[1]);
  EXPECT_TRUE(test::in_order(rig.logs(), {"update banner shown (v60)", "update announced (v60)*",
                                          "update banner shown (v60)", "update announced (v60)*"}));
}

}  // namespace
}  // namespace tovalen
