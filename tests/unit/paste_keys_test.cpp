#include "dictation/paste_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovalen {
namespace {

TEST(PasteKeys, WayByProgramName) {
  struct Case {
    std::vector<std::string> names;
    PasteWay want;
  } cases[] = {
      {{"gnome-terminal-server", "Gnome-terminal"}, PasteWay::ctrl_shift_v},
      {{"konsole", "konsole"}, PasteWay::ctrl_shift_v},
      {{"xfce4-terminal", "Xfce4-terminal"}, PasteWay::ctrl_shift_v},
      {{"tilix", "Tilix"}, PasteWay::ctrl_shift_v},
      {{"terminator", "Terminator"}, PasteWay::ctrl_shift_v},
      {{"Alacritty", "Alacritty"}, PasteWay::ctrl_shift_v},
      {{"kitty", "kitty"}, PasteWay::ctrl_shift_v},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, PasteWay::ctrl_shift_v},
      {{"lxterminal", "Lxterminal"}, PasteWay::ctrl_shift_v},
      {{"mate-terminal", "Mate-terminal"}, PasteWay::ctrl_shift_v},
      {{"qterminal", "qterminal"}, PasteWay::ctrl_shift_v},
      {{"sakura", "Sakura"}, PasteWay::ctrl_shift_v},
      {{"guake", "Guake"}, PasteWay::ctrl_shift_v},
      {{"tilda", "Tilda"}, PasteWay::ctrl_shift_v},
      {{"st-256color", "st-256color"}, PasteWay::ctrl_shift_v},
      {{"st", "St"}, PasteWay::ctrl_shift_v},
      {{"xterm", "XTerm"}, PasteWay::typed},
      {{"xterm", "UXTerm"}, PasteWay::typed},
      {{"urxvt", "URxvt"}, PasteWay::typed},
      {{"rxvt-unicode", "URxvt"}, PasteWay::typed},
      // Only the class known (a program that names its instance freely).
      {{"my-session", "XTerm"}, PasteWay::typed},
      {{"dev-shell", "kitty"}, PasteWay::ctrl_shift_v},
      // Everything else pastes with ctrl+v, terminal-like names that are not whole names too.
      {{"gedit", "Gedit"}, PasteWay::ctrl_v},
      {{"firefox-esr", "firefox-esr"}, PasteWay::ctrl_v},
      {{"xterminal-notes", "Notes"}, PasteWay::ctrl_v},
      {{"stx", "Stx"}, PasteWay::ctrl_v},
      {{}, PasteWay::ctrl_v},
      {{""}, PasteWay::ctrl_v},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "(none)" : c.names.front());
    EXPECT_EQ(paste_way(c.names), c.want);
  }
}

TEST(PasteKeys, ComboOfEachWay) {
  EXPECT_STREQ(paste_combo(PasteWay::ctrl_v), "ctrl+v");
  EXPECT_STREQ(paste_combo(PasteWay::ctrl_shift_v), "ctrl+shift+v");
  EXPECT_STREQ(paste_combo(PasteWay::typed), "");
}

}  // namespace
}  // namespace tovalen
