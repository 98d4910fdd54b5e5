#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "base/local_time.h"
#include "base/path_utf8.h"

namespace tovalen {

namespace {
std::mutex LOG_LOCK;
std::string file_path;  // guarded by LOG_LOCK; empty: console only
}  // namespace

std::string log_line(std::chrono::system_clock::time_point when, std::string_view message) {
  using namespace std::chrono;
  const std::time_t t = system_clock::to_time_t(when);
  const std::tm tm = local_time(t);
  // Milliseconds are truncated, never rounded: 123.9 ms past the second gives 123.
  auto since_epoch = when.time_since_epoch();
  auto ms = duration_cast<milliseconds>(since_epoch - duration_cast<seconds>(since_epoch)).count();
  if (ms < 0) ms += 1000;
  char head[32];
  std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d  ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  std::string line(head);
  line.append(message);
  return line;
}

void log(std::string_view message) {
  std::string echo;
  try {
    const std::string line = log_line(std::chrono::system_clock::now(), message);
    echo = line + '\n';
    std::lock_guard<std::mutex> lock(LOG_LOCK);
    if (!file_path.empty()) {
      std::ofstream f(path_of_utf8(file_path), std::ios::binary | std::ios::app);
      f << line << "\r\n";
    }
  } catch (...) {
    return;
  }
  // The console echo comes after the lock, so two threads may reach the console in either order;
  // line and break go in one write, so two echoes never mix within a line.
  std::fwrite(echo.data(), 1, echo.size(), stdout);
  std::fflush(stdout);
}

void log_open_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(LOG_LOCK);
  file_path = path;
  try {
    std::ofstream(path_of_utf8(path), std::ios::binary | std::ios::trunc);
  } catch (...) {
  }
}

std::string log_file_path() {
  std::lock_guard<std::mutex> lock(LOG_LOCK);
  return file_path;
}

}  // namespace tovalen
