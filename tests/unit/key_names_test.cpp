// The one key vocabulary and the one reading of a combo.
#include "platform/key_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovalen {
namespace {

TEST(KeyNames, CanonicalNamesFoldCaseBlanksAndAliases) {
  struct Case {
    const char* name;
    const char* canonical;  // "": not a key name
  } cases[] = {
      {"ctrl", "ctrl"},
      {" Control ", "ctrl"},
      {"ALT", "alt"},
      {"shift", "shift"},
      {"Windows", "win"},
      {"cmd", "win"},
      {"win", "win"},
      {"escape", "esc"},
      {"Esc", "esc"},
      {"a", "a"},
      {"Z", "z"},
      {"7", "7"},
      {"F1", "f1"},
      {"f12", "f12"},
      {"f13", ""},
      {"f0", ""},
      {"f01", ""},
      {"space", "space"},
      {"Enter", "enter"},
      {"backspace", "backspace"},
      {"PageDown", "pagedown"},
      {"delete", "delete"},
      {"", ""},
      {"  ", ""},
      {"zz", ""},
      {"-", ""},
      {"\u05d0", ""},
      {"hyper", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_key_name(c.name), c.canonical) << c.name;
}

TEST(KeyNames, ModifiersAreTheFourCanonicalOnes) {
  for (const char* m : {"ctrl", "alt", "shift", "win"}) EXPECT_TRUE(is_modifier_key(m)) << m;
  for (const char* k : {"control", "a", "space", "", "f1"}) EXPECT_FALSE(is_modifier_key(k)) << k;
}

TEST(KeyNames, SplitKeepsEveryPartAsWritten) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(split_combo("ctrl+alt+y"), (Parts{"ctrl", "alt", "y"}));
  EXPECT_EQ(split_combo(" Ctrl + a "), (Parts{" Ctrl ", " a "}));
  EXPECT_EQ(split_combo("ctrl++a"), (Parts{"ctrl", "", "a"}));
  EXPECT_EQ(split_combo("+a+"), (Parts{"", "a", ""}));
  EXPECT_EQ(split_combo(""), (Parts{""}));
  EXPECT_EQ(split_combo("f5"), (Parts{"f5"}));
}

TEST(KeyNames, ComposedComboListsModifiersInOrderThenTheKey) {
  EXPECT_EQ(compose_combo(true, true, false, false, "y"), "ctrl+alt+y");
  EXPECT_EQ(compose_combo(false, true, true, true, "f5"), "alt+shift+win+f5");
  EXPECT_EQ(compose_combo(false, false, false, false, "space"), "space");
  // Whatever a capture composes, the vocabulary reads back part by part.
  for (const std::string& part : split_combo(compose_combo(true, true, true, true, "k")))
    EXPECT_EQ(canonical_key_name(part), part);
}

}  // namespace
}  // namespace tovalen
