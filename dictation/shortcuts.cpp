// Capturing, committing and probing the per-language shortcuts, and seeing which is down.
#include "dictation/shortcuts.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "config/languages.h"
#include "config/settings.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"

namespace tovalen {

namespace {

constexpr const char* EMPTY_ERROR = "empty";
// "Already used for " and the other language's code.
constexpr const char* DUPLICATE_ERROR =
    "\u05e9\u05d5\u05d9\u05df \u05d2\u05e2\u05e0\u05d9\u05e6\u05d8 "
    "\u05e4\u05bf\u05d0\u05b7\u05e8 ";
// "This shortcut may already be used by another program."
constexpr const char* BUSY_WARNING =
    "\u05d3\u05d9 \u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d0\u05e4\u05bf\u05e9\u05e8 \u05e9\u05d5\u05d9\u05df \u05d2\u05e2\u05e0\u05d9\u05e6\u05d8 "
    "\u05d3\u05d5\u05e8\u05da \u05d0\u05df \u05d0\u05e0\u05d3\u05e2\u05e8 "
    "\u05e4\u05bc\u05e8\u05d0\u05b8\u05d2\u05e8\u05d0\u05dd";

// Holds `capturing` for exactly as long as a capture waits, however the wait ends.
class CapturingFlag {
 public:
  explicit CapturingFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  CapturingFlag(const CapturingFlag&) = delete;
  CapturingFlag& operator=(const CapturingFlag&) = delete;
  ~CapturingFlag() { flag_ = false; }

 private:
  std::atomic<bool>& flag_;
};

std::string lang_of(const Json& lang) {
  if (lang.is_string())
    for (const char* l : LANGUAGES)
      if (lang.get<std::string>() == l) return l;
  return DEFAULT_LANGUAGE;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

Json failed(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

std::string hotkey_key(const std::string& lang) {
  return "hotkey_" + lang;
}

// Whether every "+"-part of `combo` is down in `keys`. An empty part (a leading, trailing or
// doubled "+") goes to the facility like any other name; it cannot resolve it, and the combo
// counts as not down.
bool combo_down(const KeySnapshot& keys, const std::string& combo) {
  if (combo.empty()) return false;
  for (const std::string& part : split_combo(combo))
    if (!keys.is_down(part)) return false;
  return true;
}

}  // namespace

Shortcuts::Shortcuts(std::function<Keyboard&()> keyboard, Settings& cfg,
                     std::atomic<bool>& capturing, std::function<void()> on_commit)
    : keyboard_(std::move(keyboard)),
      cfg_(cfg),
      capturing_(capturing),
      on_commit_(std::move(on_commit)) {}

Json Shortcuts::record_hotkey() {
  try {
    CapturingFlag hold(capturing_);
    std::string combo = keyboard_().wait_combo();
    return Json{{"ok", true}, {"combo", combo}};
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("capture failed");
  }
}

Json Shortcuts::set_hotkey(const Json& lang_arg, const Json& combo_arg) {
  const std::string lang = lang_of(lang_arg);
  // Only a text can name keys; anything else counts as no combo.
  const std::string combo = trim_lower(combo_arg.is_string() ? combo_arg.get<std::string>() : "");
  if (combo.empty()) return failed(EMPTY_ERROR);
  for (const char* other : LANGUAGES) {
    if (other == lang) continue;
    if (cfg_.text(std::string("hotkey_") + other) == combo)
      return failed(DUPLICATE_ERROR + upper_ascii(other));
  }
  cfg_.set("hotkey_" + lang, combo);
  cfg_.save();
  if (on_commit_) on_commit_();
  return Json{{"ok", true}, {"warning", hotkey_busy(combo) ? BUSY_WARNING : ""}};
}

bool Shortcuts::hotkey_busy(const std::string& combo) {
  try {
    const HotkeyProbe probe = hotkey_probe(combo);
    if (!probe.vk) return false;
    return !keyboard_().try_hotkey(probe.modifiers, probe.key);
  } catch (...) {
    // A probe that cannot run tells nothing about the combination.
    return false;
  }
}

bool Shortcuts::down(const std::string& combo) {
  if (combo.empty()) return false;
  try {
    return combo_down(*keyboard_().snapshot(), combo);
  } catch (...) {
    return false;
  }
}

// One look at the keyboard answers for every key of every combo of the poll.
std::optional<std::string> Shortcuts::any_hotkey() {
  std::unique_ptr<KeySnapshot> keys;
  try {
    keys = keyboard_().snapshot();
  } catch (...) {
    return std::nullopt;
  }
  for (const char* lang : LANGUAGES) {
    try {
      if (combo_down(*keys, cfg_.text(hotkey_key(lang)))) return std::string(lang);
    } catch (...) {
    }
  }
  return std::nullopt;
}

}  // namespace tovalen
