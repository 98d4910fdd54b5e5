// The README's layout names the tree's folders: each one it lists exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/read_text.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

TEST(Readme, LayoutListsOnlyFoldersThatExist) {
  const fs::path top = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path();
  std::istringstream in(test::read_text(top / "README.md"));
  // The layout block: indented lines that begin with a folder name and its slash.
  const std::regex entry(R"(^ {4}([.\w-]+)/\s)");
  std::vector<std::string> listed;
  bool in_layout = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) in_layout = line == "## Layout";
    std::smatch m;
    if (in_layout && std::regex_search(line, m, entry)) listed.push_back(m[1]);
  }
  ASSERT_GE(listed.size(), 5u) << "no layout found in the README";
  for (const std::string& dir : listed)
    EXPECT_TRUE(fs::is_directory(top / dir)) << "the README lists " << dir << "/, which is missing";
}

}  // namespace
}  // namespace tovalen
