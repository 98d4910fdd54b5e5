// The device identifier and label, from a fake machine.
#include "config/identity.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/fake_system_info.h"

namespace tovalen {
namespace {

// Digests checked with `printf '<text>' | sha256sum`.
TEST(InstallId, IsTheStartOfTheDigestOfMachineAndLogin) {
  struct Case {
    const char* machine;
    std::vector<std::pair<const char*, const char*>> env;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // "x|y"
      {"x", {{"LOGNAME", "y"}}, "M-791a886d455a84781e210fdc"},
      // "|": no machine id and no login name at all
      {"", {}, "M-cbe5cfdf7c2118a9c3d78ef1"},
      // The first set, non-empty variable counts: LOGNAME, USER, LNAME, USERNAME.
      {"x",
       {{"USERNAME", "z"}, {"LNAME", "q"}, {"USER", "y"}, {"LOGNAME", "y"}},
       "M-791a886d455a84781e210fdc"},
      {"x", {{"LOGNAME", ""}, {"USER", "y"}, {"LNAME", "q"}}, "M-791a886d455a84781e210fdc"},
      {"x",
       {{"LOGNAME", ""}, {"USER", ""}, {"LNAME", "y"}, {"USERNAME", "q"}},
       "M-791a886d455a84781e210fdc"},
      {"x", {{"USERNAME", "y"}}, "M-791a886d455a84781e210fdc"},
      {"0123456789abcdef0123456789abcdef", {{"USER", "tester"}}, "M-56cc044cf6ed735eee68bfb5"},
  };
  for (const auto& c : cases) {
    FakeSystemInfo sys;
    sys.set_machine_id(c.machine);
    sys.unset_env("USER");
    for (const auto& [k, v] : c.env) sys.set_env(k, v);
    const std::string id = get_install_id(sys);
    EXPECT_EQ(id, c.expected) << c.machine;
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(get_install_id(sys), id);  // the same on every call
  }
}

TEST(DeviceLabel, HostNameCutToFortyCharacters) {
  const std::string forty(40, 'h');
  // 39 ASCII letters and then Hebrew letters of two bytes each.
  const std::string mixed = std::string(39, 'a') + "\u05e9\u05dc\u05d5\u05dd";
  struct Case {
    std::optional<std::string> host;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"desk-1", "desk-1"},
      {forty, forty},
      {forty + "tail", forty},
      {mixed, std::string(39, 'a') + "\u05e9"},
      {std::string(45, '\xff'), std::string(40, '\xff')},
      {"", "Windows PC"},
      {std::nullopt, "Windows PC"},
  };
  for (const auto& c : cases) {
    FakeSystemInfo sys;
    sys.set_host_name(c.host);
    EXPECT_EQ(device_label(sys), c.expected) << c.host.value_or("(none)");
  }
}

}  // namespace
}  // namespace tovalen
