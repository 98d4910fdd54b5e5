#pragma once
// Reading a whole file in a test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovalen::test {

// The whole content of a file; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tovalen::test
