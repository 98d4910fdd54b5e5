#include "dictation/failure_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovalen {

namespace {

// "דער סערווער האָט ניט געענטפֿערט אין צײַט"
constexpr const char* TEXT_TIMED_OUT =
    "\u05d3\u05e2\u05e8 \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8 \u05d4\u05d0\u05b8\u05d8 "
    "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e2\u05e0\u05d8\u05e4\u05bf\u05e2\u05e8\u05d8 "
    "\u05d0\u05d9\u05df \u05e6\u05f2\u05b7\u05d8";
// "מע געפֿינט ניט דעם סערווער; קוקט איבער די אינטערנעט־פֿאַרבינדונג"
constexpr const char* TEXT_NO_NAME =
    "\u05de\u05e2 \u05d2\u05e2\u05e4\u05bf\u05d9\u05e0\u05d8 \u05e0\u05d9\u05d8 \u05d3\u05e2\u05dd "
    "\u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8; \u05e7\u05d5\u05e7\u05d8 "
    "\u05d0\u05d9\u05d1\u05e2\u05e8 \u05d3\u05d9 "
    "\u05d0\u05d9\u05e0\u05d8\u05e2\u05e8\u05e0\u05e2\u05d8\u05be\u05e4\u05bf\u05d0\u05b7\u05e8"
    "\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2";
// "קיין זיכערע פֿאַרבינדונג מיטן סערווער"
constexpr const char* TEXT_TLS =
    "\u05e7\u05d9\u05d9\u05df \u05d6\u05d9\u05db\u05e2\u05e8\u05e2 "
    "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
    "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8";
// "קיין פֿאַרבינדונג מיטן סערווער"
constexpr const char* TEXT_NO_CONNECTION =
    "\u05e7\u05d9\u05d9\u05df "
    "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
    "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8";
// "קיין מיקראָפֿאָן ניט געפֿונען"
constexpr const char* TEXT_NO_MICROPHONE =
    "\u05e7\u05d9\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df "
    "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e4\u05bf\u05d5\u05e0\u05e2\u05df";

// Words of the HTTP and WebSocket clients' failure texts (curl, WinHTTP, Beast), lower case, in
// the order they are tried: a time-out or a TLS failure also mentions the connection.
constexpr std::array<std::pair<const char*, const char*>, 13> WORDS = {{
    {"no microphone", TEXT_NO_MICROPHONE},
    {"no default input device", TEXT_NO_MICROPHONE},
    {"timed out", TEXT_TIMED_OUT},
    {"timeout", TEXT_TIMED_OUT},
    {"could not resolve", TEXT_NO_NAME},
    {"name not resolved", TEXT_NO_NAME},
    {"host not found", TEXT_NO_NAME},
    {"ssl", TEXT_TLS},
    {"tls", TEXT_TLS},
    {"certificate", TEXT_TLS},
    {"connect", TEXT_NO_CONNECTION},
    {"connection", TEXT_NO_CONNECTION},
    {"network", TEXT_NO_CONNECTION},
}};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool names_missing_microphone(std::string_view technical) {
  const std::string low = lower_ascii(technical);
  return low.find("no microphone") != std::string::npos ||
         low.find("no default input device") != std::string::npos;
}

std::string user_failure_text(std::string_view technical) {
  const std::string low = lower_ascii(technical);
  for (const auto& [word, text] : WORDS)
    if (low.find(word) != std::string::npos) return text;
  return std::string(technical);
}

}  // namespace tovalen
