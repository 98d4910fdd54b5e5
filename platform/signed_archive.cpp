#include "platform/signed_archive.h"

#include <stdexcept>
#include <string>

namespace tovalen {

SignedArchive signed_archive_layout(std::string_view file) {
  if (file.size() < SIGNATURE_TRAILER_SIZE)
    throw std::runtime_error("not signed: the file carries no signature");
  const std::string_view trailer = file.substr(file.size() - SIGNATURE_TRAILER_SIZE);
  if (trailer.substr(0, SIGNATURE_TRAILER_HEAD.size()) != SIGNATURE_TRAILER_HEAD ||
      trailer.back() != '\n')
    throw std::runtime_error("not signed: the file carries no signature");
  std::size_t length = 0;
  for (char c : trailer.substr(SIGNATURE_TRAILER_HEAD.size(), SIGNATURE_LENGTH_DIGITS)) {
    if (c < '0' || c > '9') throw std::runtime_error("signature trailer has a bad length");
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  const std::size_t before = file.size() - SIGNATURE_TRAILER_SIZE;
  if (length == 0 || length > before)
    throw std::runtime_error("signature trailer points past the start of the file");
  return {file.substr(0, before - length), file.substr(before - length, length)};
}

}  // namespace tovalen
