#pragma once
// Checking that log lines came in an expected order.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tovalen::test {

// `want` appears in `lines` from `from` on, in this order (other lines may come between); a
// want ending in "*" matches by its beginning.
inline ::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& want,
                                           std::size_t from = 0) {
  std::size_t at = from;
  for (const auto& w : want) {
    const bool prefix = !w.empty() && w.back() == '*';
    const std::string head = prefix ? w.substr(0, w.size() - 1) : w;
    while (at < lines.size() && !(prefix ? lines[at].rfind(head, 0) == 0 : lines[at] == head)) ++at;
    if (at == lines.size())
      return ::testing::AssertionFailure() << "missing or out of order: " << w;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tovalen::test
