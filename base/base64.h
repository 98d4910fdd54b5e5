#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tovalen {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tovalen
