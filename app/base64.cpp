/*
 * Converts between raw bytes and base64 text through OpenSSL's block functions. Malformed text
 * comes back as an empty optional, empty text as an empty string.
 */
#include "app/base64.h"

#include <openssl/evp.h>

namespace tovalen {

std::string base64_encode(std::string_view bytes) {
  // Every started group of 3 bytes takes 4 characters: 4 bytes give 8. OpenSSL's closing NUL lands
  // on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
  std::size_t len = static_cast<std::size_t>(n);
  // "QQ==" decodes to 3 bytes; both checks hold, leaving 1.
  if (text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

}  // namespace tovalen
