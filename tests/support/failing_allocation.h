#pragma once
// Makes allocations of at least `bytes` fail with std::bad_alloc on the calling thread for the
// object's lifetime (the integration tests replace the global operator new for this), so that
// a test can reach the paths where a large allocation fails.
#include <cstddef>

namespace tovalen::test {

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace tovalen::test
