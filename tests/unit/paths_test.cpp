// The two folders and the build number.
#include "config/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path_utf8.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::TempDir;

TEST(AppVersionCode, ReadsTheTrimmedNumberAndFallsBackToZero) {
  struct Case {
    std::optional<std::string> text;  // nothing: no file
    int expected;
  };
  const std::vector<Case> cases = {
      {"57", 57},         {" 57 \r\n", 57},  {"\t\n1203\n\n", 1203},
      {"1", 1},           {std::nullopt, 0}, {"", 0},
      {" \r\n ", 0},      {"abc", 0},        {"57a", 0},
      {"5 7", 0},         {"0x10", 0},       {"1.5", 0},
      {"99999999999", 0}, {"+8", 8},         {"-3", -3},
      {"+-3", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "ui");
    if (c.text) std::ofstream(dir / "ui/version.txt", std::ios::binary) << *c.text;
    AppPaths p{dir / "program", dir.path};
    EXPECT_EQ(app_version_code(p), c.expected) << c.text.value_or("(no file)");
  }
}

TEST(AppVersionCode, IsReadAfreshEveryCall) {
  TempDir dir;
  std::filesystem::create_directory(dir / "ui");
  AppPaths p{dir.path, dir.path};
  std::ofstream(dir / "ui/version.txt") << "4";
  EXPECT_EQ(app_version_code(p), 4);
  std::ofstream(dir / "ui/version.txt") << "5";
  EXPECT_EQ(app_version_code(p), 5);
}

TEST(AppPaths, ProgramFolderHoldsTheFilesAndResourcesComeFromUiFolder) {
  TempDir dir;
  FakeSystemInfo sys;
  sys.set_executable_path((dir / "bin/tovalen").string());
  std::filesystem::create_directories(dir / "bin");

  // Without ui/ beside the executable (a build folder): the source tree's.
  AppPaths built = default_paths(sys);
  EXPECT_EQ(app_dir(built), dir / "bin");
  EXPECT_EQ(resource_dir(built), std::filesystem::path(TOVALEN_SOURCE_DIR));
  EXPECT_TRUE(std::filesystem::exists(path_of_utf8(ui_index(built)))) << ui_index(built);
  EXPECT_GE(app_version_code(built), 1);

  std::filesystem::create_directories(dir / "bin/ui");
  AppPaths installed = default_paths(sys);
  EXPECT_EQ(resource_dir(installed), dir / "bin");
  EXPECT_EQ(settings_file(installed), dir / "bin/settings.json");
  EXPECT_EQ(log_path(installed), dir / "bin/startup.log");
  EXPECT_EQ(crash_log_path(installed), dir / "bin/crash.log");
  EXPECT_EQ(path_of_utf8(ui_index(installed)), dir / "bin/ui/index.html");
}

}  // namespace
}  // namespace tovalen
