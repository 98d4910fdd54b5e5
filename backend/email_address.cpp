#include "backend/email_address.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tovalen::backend {

namespace {

constexpr std::size_t EMAIL_MAX = 254;  // bytes, as an address may have
constexpr UChar32 NON_BREAKING_HYPHEN = 0x2011;
const char* const ASCII_SPACE = " \t\r\n\f\v";

// Characters that look like nothing or like a space: controls, format characters (the
// zero-width ones among them), every space and line separator, the default-ignorable ones,
// and the non-breaking hyphen, which looks like "-".
bool invisible(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return c == NON_BREAKING_HYPHEN || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

bool any_invisible(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    if (invisible(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

}  // namespace

std::optional<std::string> normal_email_address(std::string_view raw) {
  const auto b = raw.find_first_not_of(ASCII_SPACE);
  if (b == std::string_view::npos) return std::nullopt;
  raw = raw.substr(b, raw.find_last_not_of(ASCII_SPACE) - b + 1);
  // Far past any address: not worth decoding.
  if (raw.size() > 4 * EMAIL_MAX) return std::nullopt;

  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
  std::string round_trip;
  text.toUTF8String(round_trip);
  if (round_trip != raw) return std::nullopt;  // not UTF-8: decoding replaced something
  if (any_invisible(text)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString folded = nfkc->normalize(text, status);
  if (U_FAILURE(status)) return std::nullopt;
  folded.toLower(icu::Locale::getRoot());
  if (any_invisible(folded)) return std::nullopt;

  std::string e;
  folded.toUTF8String(e);
  const auto at = e.find('@');
  if (e.empty() || e.size() > EMAIL_MAX || at == 0 || at == std::string::npos ||
      at + 1 == e.size() || e.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  return e;
}

}  // namespace tovalen::backend
