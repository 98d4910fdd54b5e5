#pragma once
// E-mail addresses as the account service keys them, so that look-alike spellings of one
// address are one account.
#include <optional>
#include <string>
#include <string_view>

namespace tovalen::backend {

// The address trimmed of ASCII white space, in Unicode NFKC and lower case; none when it is not
// valid UTF-8, holds a control, format (zero-width), space or other invisible character, is
// longer than an address may be, or has not exactly one "@" with text on both sides.
std::optional<std::string> normal_email_address(std::string_view raw);

}  // namespace tovalen::backend
