// Numbers in log lines under a desktop locale that writes a decimal comma: the process adopts it
// (as GTK does), and the lines still carry a decimal point. The German locale is compiled into
// a folder of the test's own, so the machine needs no generated locales.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/number_text.h"
#include "dictation/live_finish.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

constexpr const char* COMMA_LOCALE = "de_DE.UTF-8";

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir / COMMA_LOCALE).string() + "' >/dev/null 2>&1";
    // localedef warns (and exits 1) about details of the source that do not matter here.
    std::system(cmd.c_str());
    ASSERT_NE(std::setlocale(LC_ALL, COMMA_LOCALE), nullptr) << "cannot compile " << COMMA_LOCALE;
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  test::TempDir dir;
  test::ScopedEnv locpath{"LOCPATH", dir.path.string()};
};

TEST_F(CommaLocale, LogNumbersKeepTheDecimalPoint) {
  // The locale is in force: printf now writes the comma.
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", 0.41);
  ASSERT_STREQ(printed, "0,41");

  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.41, 2, "0.41"},           {0.4123, 2, "0.41"}, {3.06, 1, "3.1"},
      {12.0, 2, "12.00"},          {0.0, 1, "0.0"},     {-1.25, 1, "-1.2"},
      {1234567.5, 1, "1234567.5"}, {2.5, 0, "2"},       {0.005, 3, "0.005"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.value;
  EXPECT_EQ(stream_final_line(0.4123, 3.06), "stream: final in 0.41s (3.1s audio)");
}

}  // namespace
}  // namespace tovalen
