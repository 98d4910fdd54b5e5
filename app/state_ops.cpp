#include "app/state_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/api.h"
#include "base/json_text.h"
#include "base/log.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

// The settings key that remembers the first look after sign-in as seen.
constexpr const char* INTRO_SEEN_KEY = "intro_seen";

int clamp_height(double whole) {
  return static_cast<int>(
      std::clamp(whole + FIT_CHROME, double(FIT_MIN_HEIGHT), double(FIT_MAX_HEIGHT)));
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A whole number in decimal, with an optional sign and surrounding white space.
std::optional<double> whole_number(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Long digit strings only matter for their size: the height is clamped anyway.
  double v = 0;
  for (char c : s) v = std::min(v * 10 + (c - '0'), 1e18);
  return negative ? -v : v;
}

}  // namespace

std::optional<int> fit_height_target(const Json& h) {
  if (h.is_number_integer() || h.is_number_unsigned()) return clamp_height(h.get<double>());
  if (h.is_number_float()) {
    const double v = h.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return clamp_height(std::trunc(v));
  }
  if (h.is_string()) {
    if (auto v = whole_number(h.get_ref<const std::string&>())) return clamp_height(*v);
  }
  return std::nullopt;
}

Json Api::get_state() {
  log("get_state() called by the UI");
  const Json account = cfg.account();
  _ensure_listening();
  return Json{{"account",
               {{"email", text_member(account, "email")},
                {"name", text_member(account, "name")},
                {"token", text_member(account, "token")}}},
              {"mode", mode},
              {"hotkeys",
               {{"yi", cfg.text("hotkey_yi")},
                {"he", cfg.text("hotkey_he")},
                {"en", cfg.text("hotkey_en")}}},
              // Whether a closed window can come back from a tray icon.
              {"tray", static_cast<bool>(tray)},
              // Whether the first look after sign-in has been seen.
              {"intro_seen", cfg.get(INTRO_SEEN_KEY) == true}};
}

Json Api::set_intro_seen() {
  cfg.set(INTRO_SEEN_KEY, true);
  cfg.save();
  return Json{{"ok", true}};
}

Json Api::get_presets() {
  Json list = Json::array();
  for (auto combo : PRESETS) list.push_back(std::string(combo));
  return list;
}

Json Api::set_mode(const Json&) {
  return Json{{"ok", true}, {"mode", mode}};
}

void Api::fit_height(const Json& h) {
  try {
    auto height = fit_height_target(h);
    if (height && window) window->resize(FIT_WIDTH, *height);
  } catch (...) {
  }
}

}  // namespace tovalen
