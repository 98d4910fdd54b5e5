#include "base/json_text.h"

namespace tovalen {

namespace {
// Invalid UTF-8 is replaced rather than thrown: the writer never fails on text it is given.
constexpr auto ERROR_HANDLER = nlohmann::ordered_json::error_handler_t::replace;
}  // namespace

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', true, ERROR_HANDLER);
}

std::string json_string_literal(const std::string& utf8) {
  return json_text(Json(utf8));
}

std::string json_file_text(const Json& value) {
  const std::string lf = value.dump(2, ' ', true, ERROR_HANDLER);
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  // Line breaks inside strings are escaped, so every '\n' here is a layout break.
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace tovalen
