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
}  // namespace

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
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tovalen::backend
