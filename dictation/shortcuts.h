#pragma once
// The per-language shortcuts: capturing one, committing it to the settings, probing whether
// another program holds it, and seeing which is down. Built from the keyboard (reached on first
// use), the settings, the flag that tells a capture is under way, and what a commit sets going.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/json_text.h"

namespace tovalen {

class Keyboard;
class Settings;

class Shortcuts {
 public:
  Shortcuts(std::function<Keyboard&()> keyboard, Settings& cfg, std::atomic<bool>& capturing,
            std::function<void()> on_commit);
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  // The next combination pressed, with `capturing` held while it waits.
  Json record_hotkey();
  // Commits `combo` for `lang` (saved, then on_commit); a warning when another program holds it.
  Json set_hotkey(const Json& lang, const Json& combo);
  bool hotkey_busy(const std::string& combo);
  // Whether every key of `combo` is down now (false for none, or when the keyboard fails).
  bool down(const std::string& combo);
  // The language whose shortcut is down now, if any.
  std::optional<std::string> any_hotkey();

 private:
  std::function<Keyboard&()> keyboard_;
  Settings& cfg_;
  std::atomic<bool>& capturing_;
  std::function<void()> on_commit_;
};

}  // namespace tovalen
