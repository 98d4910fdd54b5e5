#pragma once
// The one JSON writer: every JSON text the program writes or sends goes through here, so that
// every non-ASCII character leaves as a lowercase \u escape (surrogate pairs beyond the BMP).
// And the one reader of JSON that comes from outside (files, services, the page), which bounds
// the nesting so that nothing later walks a value deep enough to run out of stack.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovalen {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by the readers below.
inline constexpr int JSON_MAX_DEPTH = 256;

// Compact text, as sent on the wire and to the page.
std::string json_text(const Json& value);
// A JSON string literal of a UTF-8 text, for scripts run in the page.
std::string json_string_literal(const std::string& utf8);
// The settings file layout: 2-space indent, one member per line, CR LF, no final line break.
std::string json_file_text(const Json& value);

// Thrown for JSON nested deeper than JSON_MAX_DEPTH.
class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// Parses outside JSON. Throws nlohmann's parse_error for text that is not JSON and JsonTooDeep
// for nesting deeper than JSON_MAX_DEPTH.
Json parse_json_or_throw(std::string_view text);
// The same, but a failure gives a discarded value (is_discarded()) instead of an exception.
Json parse_json(std::string_view text);

// A text member of outside JSON, whose types nobody vouches for: null when `object` is no
// object, has no member `key` or holds anything but a text there.
const std::string* find_text_member(const Json& object, const char* key);
// The same as a text, "" for all of those.
std::string text_member(const Json& object, const char* key);

}  // namespace tovalen
