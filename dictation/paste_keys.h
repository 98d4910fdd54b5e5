#pragma once
// How pasted text reaches the program that has the focus: most programs paste the clipboard on
// ctrl+v, terminal emulators on ctrl+shift+v (their ctrl+v passes the next key on to the
// shell), and a few terminals have no key that pastes the clipboard at all. Pure table.
#include <string>
#include <vector>

namespace tovalen {

enum class PasteWay {
  ctrl_v,        // the clipboard, pasted with ctrl+v
  ctrl_shift_v,  // the clipboard, pasted with ctrl+shift+v
  typed,         // no paste key: the text is typed key by key
};

// The way for a program known by `names` (as Keyboard::focused_app answers, matched without
// regard to case); ctrl+v for every program the table does not name.
PasteWay paste_way(const std::vector<std::string>& names);

// "ctrl+v" or "ctrl+shift+v"; empty for the typed way.
const char* paste_combo(PasteWay way);

}  // namespace tovalen
