#pragma once
// UTF-8 to the wide text of Windows' wide calls, and back. Malformed input throws.
#include <string>
#include <string_view>

namespace tovalen {

std::wstring utf16_of_utf8(std::string_view text);
std::string utf8_of_utf16(std::wstring_view text);

}  // namespace tovalen
