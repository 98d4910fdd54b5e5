#pragma once
// Where a PE file keeps what its Authenticode signature covers and what it leaves out.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalen {

struct PeSignatureLayout {
  // Byte ranges [first, second) of the file that its image digest covers: everything before
  // the certificate table except the checksum and the certificate table's directory entry.
  std::vector<std::pair<std::size_t, std::size_t>> digested;
  std::string_view pkcs7;  // the PKCS#7 SignedData of the table's first entry
};

// Reads the layout of a signed PE file held in `file`. Throws std::runtime_error with a text
// saying what is wrong: not a PE file, truncated headers, no certificate table, a table outside
// the file or followed by data, an entry that holds no PKCS#7 signature, or bytes in the table
// beyond its one signature and the zeros that pad it (the image digest does not cover them).
PeSignatureLayout pe_signature_layout(std::string_view file);

}  // namespace tovalen
