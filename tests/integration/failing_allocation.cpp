// The global allocation functions of the integration tests: malloc and free, except that a
// thread inside a FailLargeAllocations scope is refused its large requests.
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t refuse_from = 0;  // 0: nothing is refused

void* allocate(std::size_t n) {
  if (refuse_from != 0 && n >= refuse_from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace tovalen::test {
FailLargeAllocations::FailLargeAllocations(std::size_t bytes) {
  refuse_from = bytes;
}
FailLargeAllocations::~FailLargeAllocations() {
  refuse_from = 0;
}
}  // namespace tovalen::test

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// The nothrow forms too (std::stable_sort's buffer takes one): a replaced delete must never
// free what another allocator's new gave.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
