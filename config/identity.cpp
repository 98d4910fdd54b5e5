#include "config/identity.h"

#include "base/sha256.h"
#include "platform/system_info.h"

namespace tovalen {

namespace {

constexpr const char* LOGIN_VARIABLES[] = {"LOGNAME", "USER", "LNAME", "USERNAME"};
constexpr std::size_t ID_HEX_DIGITS = 24;
constexpr std::size_t LABEL_MAX_CHARS = 40;
constexpr const char* LABEL_FALLBACK = "Windows PC";

std::string login_name(SystemInfo& sys) {
  for (const char* name : LOGIN_VARIABLES) {
    if (auto value = sys.env(name); value && !value->empty()) return *value;
  }
  return {};
}

// Bytes of the first `max_chars` characters; a stray byte counts as one character.
std::size_t utf8_prefix_bytes(const std::string& s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[pos]);
    std::size_t len = b < 0x80             ? 1
                      : (b & 0xE0) == 0xC0 ? 2
                      : (b & 0xF0) == 0xE0 ? 3
                      : (b & 0xF8) == 0xF0 ? 4
                                           : 1;
    if (pos + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    pos += len;
  }
  return pos;
}

}  // namespace

std::string get_install_id(SystemInfo& sys) {
  std::string machine, login;
  try {
    machine = sys.machine_id();
  } catch (...) {
  }
  try {
    login = login_name(sys);
  } catch (...) {
  }
  return "M-" + sha256_hex(machine + "|" + login).substr(0, ID_HEX_DIGITS);
}

std::string device_label(SystemInfo& sys) {
  try {
    if (auto host = sys.host_name()) {
      std::string label = host->substr(0, utf8_prefix_bytes(*host, LABEL_MAX_CHARS));
      if (!label.empty()) return label;
    }
  } catch (...) {
  }
  return LABEL_FALLBACK;
}

}  // namespace tovalen
