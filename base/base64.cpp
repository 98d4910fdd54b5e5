/*
 * Converts bytes to Base64 text and back. Encoding packs three bytes into a 24-bit number and cuts
 * it into four 6-bit digits; decoding does the reverse through a lookup table built at compile
 * time from the same alphabet. One bad character makes the decoder drop the whole result.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tovalen {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';
constexpr int NOT_A_DIGIT = -1;

constexpr std::array<int, 256> digit_values() {
  std::array<int, 256> values{};
  for (int& v : values) v = NOT_A_DIGIT;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(ALPHABET[i])] = i;
  return values;
}
constexpr std::array<int, 256> DIGIT = digit_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 4 * (6 / 3) = 8 characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[n >> 18 & 63];
    out += ALPHABET[n >> 12 & 63];
    out += ALPHABET[n >> 6 & 63];
    out += ALPHABET[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits. A lone "M" (77) gives digits 19 and 16, so "TQ==".
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[n >> 18 & 63];
    out += ALPHABET[n >> 12 & 63];
    out += rest == 2 ? ALPHABET[n >> 6 & 63] : PAD;
    out += PAD;
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pads = 0;
  if (!text.empty() && text.back() == PAD) ++pads;
  if (text.size() >= 2 && text[text.size() - 2] == PAD) ++pads;
  std::string out;
  out.reserve(3 * (text.size() / 4));
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
      int v = DIGIT[static_cast<unsigned char>(c)];
      // Padding only in the last group's last places.
      if (c == PAD && last && k >= 4 - pads) v = 0;
      if (v == NOT_A_DIGIT) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>(n >> 16 & 0xFF);
    // Each pad stands for one byte less: "TQ==" yields one byte, "TWE=" two.
    if (!last || pads < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (!last || pads < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace tovalen
