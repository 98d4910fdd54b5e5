#include "base/number_text.h"

#include <charconv>

namespace tovalen {

namespace {
// Room for the integer part of any double and the widest precision asked for.
constexpr std::size_t TEXT_ROOM = 400;
}  // namespace

std::string fixed_text(double value, int decimals) {
  char buf[TEXT_ROOM];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "?";  // more places than the room holds
  return std::string(buf, r.ptr);
}

}  // namespace tovalen
