#include "dictation/paste_keys.h"

#include <algorithm>
#include <cctype>

namespace tovalen {

namespace {

struct Program {
  const char* name;  // an instance or class name of its windows, lower case
  PasteWay way;
};

constexpr Program PROGRAMS[] = {
    // Terminal emulators that paste the clipboard with ctrl+shift+v.
    {"gnome-terminal", PasteWay::ctrl_shift_v},
    {"gnome-terminal-server", PasteWay::ctrl_shift_v},
    {"kgx", PasteWay::ctrl_shift_v},  // GNOME Console
    {"konsole", PasteWay::ctrl_shift_v},
    {"yakuake", PasteWay::ctrl_shift_v},
    {"xfce4-terminal", PasteWay::ctrl_shift_v},
    {"tilix", PasteWay::ctrl_shift_v},
    {"com.gexperts.tilix", PasteWay::ctrl_shift_v},
    {"terminator", PasteWay::ctrl_shift_v},
    {"alacritty", PasteWay::ctrl_shift_v},
    {"kitty", PasteWay::ctrl_shift_v},
    {"org.wezfurlong.wezterm", PasteWay::ctrl_shift_v},
    {"wezterm", PasteWay::ctrl_shift_v},
    {"lxterminal", PasteWay::ctrl_shift_v},
    {"mate-terminal", PasteWay::ctrl_shift_v},
    {"qterminal", PasteWay::ctrl_shift_v},
    {"sakura", PasteWay::ctrl_shift_v},
    {"guake", PasteWay::ctrl_shift_v},
    {"tilda", PasteWay::ctrl_shift_v},
    {"st", PasteWay::ctrl_shift_v},
    {"st-256color", PasteWay::ctrl_shift_v},
    {"stterm", PasteWay::ctrl_shift_v},
    {"terminology", PasteWay::ctrl_shift_v},
    {"termite", PasteWay::ctrl_shift_v},
    {"foot", PasteWay::ctrl_shift_v},
    {"deepin-terminal", PasteWay::ctrl_shift_v},
    {"io.elementary.terminal", PasteWay::ctrl_shift_v},
    {"pantheon-terminal", PasteWay::ctrl_shift_v},
    {"cool-retro-term", PasteWay::ctrl_shift_v},
    {"roxterm", PasteWay::ctrl_shift_v},
    {"terminix", PasteWay::ctrl_shift_v},
    {"hyper", PasteWay::ctrl_shift_v},
    {"tabby", PasteWay::ctrl_shift_v},
    {"contour", PasteWay::ctrl_shift_v},
    {"blackbox", PasteWay::ctrl_shift_v},
    {"ptyxis", PasteWay::ctrl_shift_v},
    // Terminals without a clipboard paste key in their default set-up.
    {"xterm", PasteWay::typed},
    {"uxterm", PasteWay::typed},
    {"koi8rxterm", PasteWay::typed},
    {"lxterm", PasteWay::typed},
    {"urxvt", PasteWay::typed},
    {"rxvt", PasteWay::typed},
    {"rxvt-unicode", PasteWay::typed},
    {"urxvtc", PasteWay::typed},
    {"aterm", PasteWay::typed},
    {"eterm", PasteWay::typed},
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

PasteWay paste_way(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string n = lower(name);
    for (const Program& p : PROGRAMS)
      if (n == p.name) return p.way;
  }
  return PasteWay::ctrl_v;
}

const char* paste_combo(PasteWay way) {
  switch (way) {
    case PasteWay::ctrl_v:
      return "ctrl+v";
    case PasteWay::ctrl_shift_v:
      return "ctrl+shift+v";
    case PasteWay::typed:
      return "";
  }
  return "ctrl+v";
}

}  // namespace tovalen
