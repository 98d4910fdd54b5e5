// The Windows facility tests end as the program does, without static destructors: a WinHTTP
// receive that Wine never ends may still hold a connection's thread when the last test is done,
// and destructors running under it crashed the process after every test had passed.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/process_end.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(nullptr);
  tovalen::end_process_now(code);
}
