#include "app/view_logs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/api.h"
#include "base/log.h"
#include "base/path_utf8.h"
#include "platform/shell.h"

namespace tovalen {

namespace {

const char* const REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path_of_utf8(path), std::ios::binary);
  if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error(path + ": read failed");
  return out.str();
}

}  // namespace

std::string log_text_tail(std::string_view raw, std::size_t max_chars) {
  // Decode into code points (kept as their UTF-8 bytes), normalising line ends on the way.
  std::string text;
  text.reserve(raw.size());
  std::vector<std::size_t> starts;  // byte offset of each code point in `text`
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\r') {
      starts.push_back(text.size());
      text.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    std::size_t len = utf8_sequence(raw.substr(i));
    starts.push_back(text.size());
    if (len == 0) {
      text.append(REPLACEMENT);
      i += 1;
    } else {
      text.append(raw.substr(i, len));
      i += len;
    }
  }
  if (starts.size() <= max_chars) return text;
  return text.substr(starts[starts.size() - max_chars]);
}

Json Api::view_logs() {
  const std::string path = utf8_of_path(log_path(paths));
  log("view_logs requested");
  try {
    platform.shell()->open_file(path);
    return Json{{"ok", true}, {"path", path}};
  } catch (...) {
  }
  try {
    return Json{{"ok", true}, {"path", path}, {"text", log_text_tail(read_file(path))}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace tovalen
