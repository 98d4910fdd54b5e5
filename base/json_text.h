#pragma once
// The one JSON writer: every JSON text the program writes or sends goes through here, so that
// every non-ASCII character leaves as a lowercase \u escape (surrogate pairs beyond the BMP).
#include <nlohmann/json.hpp>
#include <string>

namespace tovalen {

using Json = nlohmann::ordered_json;

// Compact text, as sent on the wire and to the page.
std::string json_text(const Json& value);
// A JSON string literal of a UTF-8 text, for scripts run in the page.
std::string json_string_literal(const std::string& utf8);
// The settings file layout: 2-space indent, one member per line, CR LF, no final line break.
std::string json_file_text(const Json& value);

}  // namespace tovalen
