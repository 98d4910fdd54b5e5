// The page's switch for start at login: the system's record follows it, the choice is saved
// under a key of its own, and a failure or a bad argument changes nothing.
#include <gtest/gtest.h>

#include "app/api.h"
#include "base/json_text.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_start_at_login.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

struct Rig {
  Rig() {
    sys->set_executable_path("/home/u/.local/lib/tovalen/tovalen");
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = sys] { return s; };
    p.start_at_login = [l = login] { return l; };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir.path, dir.path});
  }
  Json saved() { return Json::parse(test::read_text(dir / "settings.json")); }

  test::TempDir dir;
  std::shared_ptr<FakeSystemInfo> sys = std::make_shared<FakeSystemInfo>();
  std::shared_ptr<FakeStartAtLogin> login = std::make_shared<FakeStartAtLogin>();
  std::unique_ptr<Api> api;
};

TEST(StartAtLogin, OffUntilTurnedOnThenFollowsTheSwitch) {
  Rig r;
  EXPECT_EQ(r.api->_dispatch("start_at_login_get", Json::array()),
            (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(r.api->_dispatch("start_at_login_set", Json::array({true})),
            (Json{{"ok", true}, {"enabled", true}}));
  EXPECT_EQ(r.login->program(), "/home/u/.local/lib/tovalen/tovalen");
  EXPECT_EQ(r.saved()["start_at_login"], true);
  EXPECT_EQ(r.api->start_at_login_get()["enabled"], true);

  EXPECT_EQ(r.api->_dispatch("start_at_login_set", Json::array({false})),
            (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_EQ(r.login->program(), "");
  EXPECT_EQ(r.saved()["start_at_login"], false);
  EXPECT_EQ(r.api->start_at_login_get()["enabled"], false);
}

TEST(StartAtLogin, ABadArgumentOrAFailureChangesNothing) {
  Rig r;
  for (const Json& bad : {Json("yes"), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(r.api->start_at_login_set(bad),
              (Json{{"ok", false}, {"error", "start_at_login_set takes true or false"}}));
  }
  r.login->fail_with("cannot change the Run key: Access is denied.");
  EXPECT_EQ(r.api->start_at_login_set(true),
            (Json{{"ok", false}, {"error", "cannot change the Run key: Access is denied."}}));
  EXPECT_EQ(r.login->program(), "");
  EXPECT_FALSE(std::filesystem::exists(r.dir / "settings.json"));
}

}  // namespace
}  // namespace tovalen
