#include "backend/backend_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace tovalen::backend {

namespace {
std::mutex LOG_MU;
std::atomic<bool> muted{false};
constexpr char HEX[] = "0123456789abcdef";
constexpr unsigned char DEL = 0x7f;
constexpr unsigned char C1_LEAD = 0xc2;  // U+0080..U+009F are C2 80..C2 9F in UTF-8
constexpr unsigned char C1_FIRST = 0x80, C1_LAST = 0x9f;
}  // namespace

std::string log_safe_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c < 0x20 || c == DEL) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    } else if (c == C1_LEAD && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= C1_FIRST &&
               static_cast<unsigned char>(message[i + 1]) <= C1_LAST) {
      const auto low = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out += HEX[low >> 4];
      out += HEX[low & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void backend_log_mute(bool mute) {
  muted = mute;
}

void backend_log(std::string_view message) {
  if (muted) return;
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char head[32];
  std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d  ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  std::lock_guard<std::mutex> lock(LOG_MU);
  std::fputs(head, stdout);
  const std::string line = log_safe_text(message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tovalen::backend
