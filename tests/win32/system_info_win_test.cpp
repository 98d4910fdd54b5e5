// SystemInfo on Windows against what the system tells other programs: the registry as reg.exe
// reads it, the host's name as the test stage gives it, the environment, this program's path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "base/utf16.h"
#include "platform/system_info.h"
#include "tests/win32/support/win_child.h"

namespace tovalen {
namespace {

// What another program reads as the 64-bit MachineGuid.
std::string reg_exe_machine_guid() {
  FILE* p = ::_wpopen(
      L"reg query \"HKLM\\SOFTWARE\\Microsoft\\Cryptography\" /v MachineGuid /reg:64", L"r");
  if (!p) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::_pclose(p);
  std::smatch m;
  static const std::regex VALUE("MachineGuid\\s+REG_SZ\\s+(\\S+)");
  return std::regex_search(out, m, VALUE) ? m[1].str() : out;
}

TEST(WinSystemInfo, MachineIdIsTheRegistrysMachineGuid) {
  const std::string id = make_system_info()->machine_id();
  static const std::regex GUID("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                               std::regex::icase);
  EXPECT_TRUE(std::regex_match(id, GUID)) << id;
  EXPECT_EQ(id, reg_exe_machine_guid());
}

TEST(WinSystemInfo, HostNameIsTheMachinesName) {
  // The test stage passes the name the host system gives itself; Wine reports that name.
  auto expected = make_system_info()->env("TOVALEN_TEST_HOST_NAME");
  ASSERT_TRUE(expected && !expected->empty()) << "the test stage sets TOVALEN_TEST_HOST_NAME";
  EXPECT_EQ(make_system_info()->host_name(), expected);
}

TEST(WinSystemInfo, EnvironmentReadsAnyTextAndTellsEmptyFromUnset) {
  auto sys = make_system_info();
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"TOVALEN_TEST_HEBREW", "\u05e9\u05dc\u05d5\u05dd C:\\\u05ea\u05d9\u05e7\u05d9\u05d9\u05d4"},
      {"TOVALEN_TEST_PLAIN", "http://127.0.0.1:9"},
      {"TOVALEN_TEST_EMPTY", ""},
      {"TOVALEN_TEST_UNSET", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = utf16_of_utf8(c.name);
    ::SetEnvironmentVariableW(name.c_str(), c.value ? utf16_of_utf8(*c.value).c_str() : nullptr);
    EXPECT_EQ(sys->env(c.name), c.value);
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
  }
}

TEST(WinSystemInfo, ExecutablePathIsThisProgram) {
  const std::string path = make_system_info()->executable_path();
  const std::filesystem::path p(utf16_of_utf8(path));
  EXPECT_TRUE(p.is_absolute()) << path;
  EXPECT_EQ(p.filename(), test::this_program().filename());
  EXPECT_TRUE(std::filesystem::equivalent(p, test::this_program())) << path;
}

}  // namespace
}  // namespace tovalen
