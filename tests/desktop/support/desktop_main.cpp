// The desktop tests end as the program does, without exit handlers: an Api kept for the process
// (its bridge threads may still use it) keeps its facilities' threads, which may be inside Xlib
// when the exit frees Xlib's locks. Under LeakSanitizer its leak check, which such an end
// skips, runs first.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/process_end.h"

extern "C" __attribute__((weak)) void __lsan_do_leak_check();

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(nullptr);
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  tovalen::end_process_now(code);
}
