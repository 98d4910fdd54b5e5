// startup.log's line: the time of day in the local zone, then the message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/log.h"

namespace tovalen {
namespace {

// Runs with the local time zone set to UTC, and puts the old one back.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (tz) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::chrono::system_clock::time_point at(long long seconds_since_epoch, long long micros) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_since_epoch) +
                                               std::chrono::microseconds(micros));
}

TEST(LogLine, TimeOfDayWithTruncatedMilliseconds) {
  UtcZone utc;
  constexpr long long DAY = 20000LL * 86400;  // some midnight, UTC
  struct Case {
    long long seconds;
    long long micros;
    const char* message;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {DAY + 9 * 3600 + 41 * 60 + 7, 52000, "main() enter", "09:41:07.052  main() enter"},
      {DAY + 5, 123900, "x", "00:00:05.123  x"},  // 123.9 ms gives 123
      {DAY + 5, 999999, "x", "00:00:05.999  x"},  // never rounded up into the next second
      {DAY, 0, "after midnight", "00:00:00.000  after midnight"},
      {DAY + 86399, 999000, "", "23:59:59.999  "},
      {DAY + 13 * 3600, 1000, "\u05e9\u05dc\u05d5\u05dd  two  spaces",
       "13:00:00.001  \u05e9\u05dc\u05d5\u05dd  two  spaces"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_line(at(c.seconds, c.micros), c.message), c.expected);
  }
}

}  // namespace
}  // namespace tovalen
