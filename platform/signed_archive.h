#pragma once
// Where a file that carries a detached CMS signature of itself keeps it (the Linux installer):
// the signed content, then the signature's DER, then a trailer line with the DER's length.
#include <cstddef>
#include <string_view>

namespace tovalen {

// "\n#TOVALEN-SIGNATURE 0000001234\n": a fixed-length last line, so a shell header can find the
// end of its payload and a checker the signature.
inline constexpr std::string_view SIGNATURE_TRAILER_HEAD = "\n#TOVALEN-SIGNATURE ";
inline constexpr std::size_t SIGNATURE_LENGTH_DIGITS = 10;
inline constexpr std::size_t SIGNATURE_TRAILER_SIZE =
    SIGNATURE_TRAILER_HEAD.size() + SIGNATURE_LENGTH_DIGITS + 1;

struct SignedArchive {
  std::string_view content;    // what the signature covers: everything before it
  std::string_view signature;  // the CMS SignedData, DER, without its content
};

// Reads the layout of `file`. Throws std::runtime_error saying what is wrong: no trailer ("not
// signed"), a bad length, or a signature longer than what comes before the trailer.
SignedArchive signed_archive_layout(std::string_view file);

}  // namespace tovalen
