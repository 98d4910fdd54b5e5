#include "update/update_rules.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "base/utf8.h"

namespace tovalen {

namespace {

constexpr std::int64_t PAUSE_UNIT_MS = 600;
constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";

[[noreturn]] void no_whole_number(const Json& value) {
  throw std::runtime_error("versionCode is not a whole number: " + json_text(value));
}

// A whole number in decimal, optionally signed, white space around it allowed.
std::int64_t whole_number_text(const Json& value) {
  const std::string& text = value.get_ref<const std::string&>();
  const auto first = text.find_first_not_of(WHITE_SPACE);
  if (first == std::string::npos) return 0;  // empty (or blank) counts as none
  const auto last = text.find_last_not_of(WHITE_SPACE);
  std::string_view digits(text.data() + first, last - first + 1);
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) no_whole_number(value);
  return out;
}

}  // namespace

std::int64_t manifest_version_code(const Json& manifest) {
  auto it = manifest.find("versionCode");
  if (it == manifest.end()) return 0;
  const Json& v = *it;
  if (v.is_null()) return 0;
  if (v.is_boolean()) {
    if (!v.get<bool>()) return 0;
    no_whole_number(v);
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      no_whole_number(v);
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // 2^63 is the first value beyond the range; every double below it converts exactly.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      no_whole_number(v);
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) return whole_number_text(v);
  no_whole_number(v);
}

std::string manifest_installer_url(const Json& manifest) {
  auto it = manifest.find("url");
  if (it == manifest.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error("url is not a text: " + json_text(*it));
  return it->get<std::string>();
}

Json parse_manifest(const std::string& body) {
  Json m;
  try {
    m = parse_json_or_throw(body);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("manifest is not JSON: ") + e.what());
  }
  if (!m.is_object()) throw std::runtime_error("manifest is not a JSON object");
  return m;
}

std::string seen_version_text(const Json& last_version) {
  if (last_version.is_string()) return last_version.get<std::string>();
  if (last_version.is_number_integer()) return std::to_string(last_version.get<std::int64_t>());
  return "";
}

InstalledNotice installed_notice(const std::string& current, const std::string& seen) {
  InstalledNotice n;
  n.notify = current != "0" && !seen.empty() && seen != current;
  n.store = current != seen;
  return n;
}

std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at += utf8_next(text, at).len;
  return text.substr(0, at);
}

std::chrono::milliseconds attempt_pause(int attempt) {
  return std::chrono::milliseconds(PAUSE_UNIT_MS * attempt);
}

std::string error_status_text(long status, const std::string& reason) {
  return "HTTP Error " + std::to_string(status) + ": " + reason;
}

std::string too_small_text(std::size_t bytes) {
  return "installer too small (" + std::to_string(bytes) + " bytes) \u2014 download incomplete";
}

std::string signature_failure(const SignatureCheck& check, const std::string& publisher) {
  const std::string head = "installer signature check failed: ";
  if (!check.trusted)
    return head + (check.error.empty() ? std::string("not signed and trusted") : check.error);
  if (check.subject != publisher)
    return head + "signed by \"" + check.subject + "\", not by \"" + publisher + "\"";
  return "";
}

}  // namespace tovalen
