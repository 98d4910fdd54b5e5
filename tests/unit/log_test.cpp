// startup.log: many threads writing at once, and a file that cannot be written.
#include "base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::read_text;
using test::TempDir;

TEST(LogFile, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  const auto file = dir / "startup.log";
  std::ofstream(file, std::ios::binary) << "previous run\r\n";
  const std::string previous_path = log_file_path();
  log_open_file(file.string());
  EXPECT_EQ(std::filesystem::file_size(file), 0u);  // emptied
  EXPECT_EQ(log_file_path(), file.string());

  constexpr int THREADS = 8;
  constexpr int LINES = 200;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < LINES; ++i) {
        log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
            std::string(100, 'a' + t));
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string console = testing::internal::GetCapturedStdout();
  log_open_file(previous_path);

  const std::string text = read_text(file);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::regex line_re(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d)  thread (\d) line (\d+) ([a-h])+)");
  std::map<int, int> next_line;  // per thread: lines keep their order
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << pos;
    const std::string line = text.substr(pos, end - pos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    const int t = std::stoi(m[5]);
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'a' + t)) << line;
    EXPECT_EQ(std::stoi(m[6]), next_line[t]++) << line;
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(THREADS * LINES));
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(next_line[t], LINES);
  // Each line also reached the console, ended by a line feed.
  std::size_t echoed = 0;
  std::istringstream lines(console);
  for (std::string l; std::getline(lines, l);) echoed += std::regex_match(l, line_re);
  EXPECT_EQ(echoed, static_cast<std::size_t>(THREADS * LINES));
}

TEST(LogFile, UnwritableFileStillEchoesAndNeverThrows) {
  TempDir dir;
  const std::string previous_path = log_file_path();
  log_open_file((dir / "no-such-folder" / "startup.log").string());
  testing::internal::CaptureStdout();
  log("still said");
  const std::string console = testing::internal::GetCapturedStdout();
  log_open_file(previous_path);
  EXPECT_NE(console.find("  still said\n"), std::string::npos) << console;
}

}  // namespace
}  // namespace tovalen
