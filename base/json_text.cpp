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

const std::string* find_text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string text_member(const Json& object, const char* key) {
  const std::string* text = find_text_member(object, key);
  return text ? *text : std::string();
}

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels") {}

Json parse_json_or_throw(std::string_view text) {
  // The parser itself keeps its own stack, but the writer, copies and comparisons recurse: the
  // depth is checked as each array or object opens, which also stops the parse there.
  const auto bounded = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // `depth` counts the containers around the one that opens.
    if (opens && depth >= JSON_MAX_DEPTH) throw JsonTooDeep();
    return true;
  };
  return Json::parse(text, bounded, /*allow_exceptions=*/true);
}

Json parse_json(std::string_view text) {
  try {
    return parse_json_or_throw(text);
  } catch (const std::exception&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace tovalen
