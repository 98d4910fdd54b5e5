#pragma once
// Nested JSON texts for the tests of outside input: deep enough to exhaust the stack of anything
// that walks the value recursively (copies, comparisons, the writer).
#include <string>
#include <vector>

#include "base/json_text.h"

namespace tovalen::test {

// Far beyond what a recursive walk survives on an 8 MB stack, and well under every size limit.
inline constexpr int HOSTILE_DEPTH = 75000;

// `levels` arrays around `inner`.
inline std::string nested_arrays(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}
// `levels` objects, each holding the next under "k".
inline std::string nested_objects(int levels, const std::string& inner = "1") {
  std::string out;
  out.reserve(levels * 6 + inner.size());
  for (int i = 0; i < levels; ++i) out += R"({"k":)";
  return out + inner + std::string(levels, '}');
}

// A nested value for a reader to refuse, named for the failure message.
struct DeepValue {
  std::string name;
  std::string text;
};

// Every way of nesting past the limit, put where a reader would take a member.
inline std::vector<DeepValue> deep_values() {
  return {
      {"arrays one past the limit", nested_arrays(JSON_MAX_DEPTH + 1)},
      {"hostile arrays", nested_arrays(HOSTILE_DEPTH)},
      {"hostile objects", nested_objects(HOSTILE_DEPTH)},
      {"objects and arrays mixed",
       nested_objects(HOSTILE_DEPTH / 2, nested_arrays(HOSTILE_DEPTH / 2))},
      {"unclosed hostile arrays", std::string(HOSTILE_DEPTH, '[')},
  };
}

}  // namespace tovalen::test
