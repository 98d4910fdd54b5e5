// Reading a text member out of outside JSON: whatever the sender put there, a text comes back
// only when the member is a text of an object; nothing throws.
#include <gtest/gtest.h>

#include <string>

#include "base/json_text.h"

namespace tovalen {
namespace {

TEST(TextMember, OnlyATextOfAnObjectCounts) {
  const struct {
    const char* json;
    const char* want;  // null: none
  } cases[] = {
      {R"({"k":"v"})", "v"},
      {R"({"k":""})", ""},
      {R"({"k":"\u05e9\u05dc\u05d5\u05dd"})", "\u05e9\u05dc\u05d5\u05dd"},
      {R"({"other":"v"})", nullptr},
      {R"({"k":null})", nullptr},
      {R"({"k":7})", nullptr},
      {R"({"k":true})", nullptr},
      {R"({"k":["v"]})", nullptr},
      {R"({"k":{"k":"v"}})", nullptr},
      {R"({"K":"v"})", nullptr},
      {R"(["k","v"])", nullptr},
      {R"("k")", nullptr},
      {"null", nullptr},
      {"3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json j = Json::parse(c.json);
    const std::string* found = find_text_member(j, "k");
    if (c.want) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, c.want);
      EXPECT_EQ(text_member(j, "k"), c.want);
    } else {
      EXPECT_EQ(found, nullptr) << *found;
      EXPECT_EQ(text_member(j, "k"), "");
    }
  }
}

TEST(TextMember, TheFoundTextIsTheObjectsOwn) {
  const Json j = Json::parse(R"({"a":"x","k":"v"})");
  EXPECT_EQ(find_text_member(j, "k"), &j["k"].get_ref<const std::string&>());
}

}  // namespace
}  // namespace tovalen
