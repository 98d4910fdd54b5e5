// Capturing, committing and probing the per-language shortcuts.
#include <array>
#include <exception>

#include "app/api.h"
#include "config/languages.h"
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

}  // namespace

Json Api::record_hotkey() {
  try {
    CapturingFlag hold(capturing);
    std::string combo = keyboard().wait_combo();
    return Json{{"ok", true}, {"combo", combo}};
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("capture failed");
  }
}

Json Api::set_hotkey(const Json& lang_arg, const Json& combo_arg) {
  const std::string lang = lang_of(lang_arg);
  // Only a text can name keys; anything else counts as no combo.
  const std::string combo = trim_lower(combo_arg.is_string() ? combo_arg.get<std::string>() : "");
  if (combo.empty()) return failed(EMPTY_ERROR);
  for (const char* other : LANGUAGES) {
    if (other == lang) continue;
    if (cfg.text(std::string("hotkey_") + other) == combo)
      return failed(DUPLICATE_ERROR + upper_ascii(other));
  }
  cfg.set("hotkey_" + lang, combo);
  cfg.save();
  _ensure_listening();
  return Json{{"ok", true}, {"warning", hotkey_busy(combo) ? BUSY_WARNING : ""}};
}

bool Api::hotkey_busy(const std::string& combo) {
  try {
    const HotkeyProbe probe = hotkey_probe(combo);
    if (!probe.vk) return false;
    return !keyboard().try_hotkey(probe.modifiers, probe.key);
  } catch (...) {
    // A probe that cannot run tells nothing about the combination.
    return false;
  }
}

}  // namespace tovalen
