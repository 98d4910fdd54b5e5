// UPDATE_URL: the manifest in the backend project's storage, fixed when the program is built.
#include "update/update_url.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/updater_fixture.h"
#include "update/update_rules.h"

namespace tovalen {
namespace {

TEST(UpdateUrl, BuiltFromTheDefaultBackendAddressAndNotMovedByTheSetting) {
  EXPECT_EQ(std::string(TOVALEN_UPDATE_URL), std::string(TOVALEN_SUPABASE_URL) + MANIFEST_PATH);
  test::ScopedEnv none("TOVALEN_UPDATE_URL", "");  // an empty value counts as none
  test::TempDir dir;
  std::ofstream(dir / "settings.json") << R"({"supabase_url": "https://elsewhere.example"})";
  test::UpdaterParts parts(dir.path);
  ASSERT_EQ(parts.cfg.text("supabase_url"), "https://elsewhere.example");
  EXPECT_EQ(parts.updater->update_manifest_url, TOVALEN_UPDATE_URL);
  // A development build may be pointed at a local backend on another port.
  test::ScopedEnv local("TOVALEN_UPDATE_URL", "http://127.0.0.1:1/m.json");
  EXPECT_EQ(default_update_url(),
            TOVALEN_PACKAGED ? TOVALEN_UPDATE_URL : "http://127.0.0.1:1/m.json");
}

}  // namespace
}  // namespace tovalen
