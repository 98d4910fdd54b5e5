#pragma once
// The messages of a startup.log, without their times of day.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovalen::test {

inline std::vector<std::string> log_messages(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto gap = line.find("  ");
    out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
  }
  return out;
}

}  // namespace tovalen::test
