#include "platform/pe_image.h"

#include <stdexcept>
#include <string>

namespace tovalen {

namespace {

constexpr std::size_t DOS_HEADER_SIZE = 64;
constexpr std::size_t LFANEW_AT = 0x3c;
constexpr std::size_t COFF_HEADER_SIZE = 20;
constexpr std::size_t SIZE_OF_OPTIONAL_AT = 16;  // inside the COFF header
constexpr std::uint16_t PE32_MAGIC = 0x10b, PE32_PLUS_MAGIC = 0x20b;
constexpr std::size_t CHECKSUM_AT = 64;  // inside the optional header, both kinds
constexpr std::size_t DIRECTORIES_AT_PE32 = 96, DIRECTORIES_AT_PE32_PLUS = 112;
constexpr std::uint32_t SECURITY_DIRECTORY = 4;
constexpr std::size_t DIRECTORY_SIZE = 8;
constexpr std::size_t WIN_CERTIFICATE_HEADER = 8;
constexpr std::uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2;
// Entries of the certificate table are padded to a multiple of 8 bytes, with zeros.
constexpr std::uint64_t CERT_ALIGNMENT = 8;
constexpr unsigned char DER_SEQUENCE = 0x30;
constexpr unsigned char DER_LONG_FORM = 0x80;
constexpr std::size_t DER_MOST_LENGTH_BYTES = 4;

[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error(why);
}

std::uint32_t u16(std::string_view f, std::size_t at) {
  return static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8;
}
std::uint32_t u32(std::string_view f, std::size_t at) {
  return u16(f, at) | u16(f, at + 2) << 16;
}

// The whole length of the DER SEQUENCE at the start of `der`, header included; 0 when there is
// none that fits.
std::uint64_t der_sequence_length(std::string_view der) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != DER_SEQUENCE) return 0;
  const auto first = static_cast<unsigned char>(der[1]);
  std::uint64_t length = first, header = 2;
  if (first & DER_LONG_FORM) {
    const std::size_t n = first & ~DER_LONG_FORM;
    if (n == 0 || n > DER_MOST_LENGTH_BYTES || der.size() < 2 + n) return 0;
    length = 0;
    for (std::size_t i = 0; i < n; ++i)
      length = length << 8 | static_cast<unsigned char>(der[2 + i]);
    header += n;
  }
  return header + length <= der.size() ? header + length : 0;
}

bool all_zero(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace

PeSignatureLayout pe_signature_layout(std::string_view f) {
  if (f.size() < DOS_HEADER_SIZE || f[0] != 'M' || f[1] != 'Z') fail("not a PE file: no MZ header");
  const std::uint64_t pe = u32(f, LFANEW_AT);
  if (pe + 4 + COFF_HEADER_SIZE > f.size()) fail("truncated PE file: no room for the PE header");
  if (f.substr(pe, 4) != std::string_view("PE\0\0", 4)) fail("not a PE file: no PE signature");
  const std::uint64_t coff = pe + 4;
  const std::uint64_t opt = coff + COFF_HEADER_SIZE;
  const std::uint64_t opt_size = u16(f, coff + SIZE_OF_OPTIONAL_AT);
  if (opt + opt_size > f.size() || opt_size < 2) fail("truncated PE file: optional header cut off");
  const std::uint32_t magic = u16(f, opt);
  std::uint64_t dirs;
  if (magic == PE32_MAGIC)
    dirs = DIRECTORIES_AT_PE32;
  else if (magic == PE32_PLUS_MAGIC)
    dirs = DIRECTORIES_AT_PE32_PLUS;
  else
    fail("not a PE file: unknown optional header kind");
  if (dirs + (SECURITY_DIRECTORY + 1) * DIRECTORY_SIZE > opt_size ||
      u32(f, opt + dirs - 4) <= SECURITY_DIRECTORY)
    fail("not signed: the PE file has no certificate table entry");
  const std::uint64_t checksum = opt + CHECKSUM_AT;
  const std::uint64_t entry = opt + dirs + SECURITY_DIRECTORY * DIRECTORY_SIZE;
  const std::uint64_t table = u32(f, entry), table_size = u32(f, entry + 4);
  if (table == 0 || table_size == 0) fail("not signed: the PE file has no certificate table");
  if (table + table_size > f.size()) fail("certificate table points past the end of the file");
  if (table < opt + opt_size) fail("certificate table overlaps the PE headers");
  // Bytes after the table would be covered by no digest.
  if (table + table_size != f.size()) fail("data follows the certificate table");
  if (table_size < WIN_CERTIFICATE_HEADER) fail("certificate table too short");
  const std::uint64_t length = u32(f, table);
  if (length < WIN_CERTIFICATE_HEADER || length > table_size)
    fail("certificate table entry has a bad length");
  if (u16(f, table + 6) != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
    fail("certificate table holds no PKCS#7 signature");
  // The digest leaves the table out, so the signature must fill it: one entry, its PKCS#7 data
  // and at most the zeros that pad it to the next multiple of 8. Anything more is unsigned.
  const std::string_view content =
      f.substr(table + WIN_CERTIFICATE_HEADER, length - WIN_CERTIFICATE_HEADER);
  const std::uint64_t der = der_sequence_length(content);
  if (der == 0) fail("certificate table holds no PKCS#7 signature");
  const std::uint64_t padded =
      (WIN_CERTIFICATE_HEADER + der + CERT_ALIGNMENT - 1) / CERT_ALIGNMENT * CERT_ALIGNMENT;
  if (length > padded || table_size > padded ||
      !all_zero(f.substr(table + WIN_CERTIFICATE_HEADER + der,
                         table_size - WIN_CERTIFICATE_HEADER - der)))
    fail("the certificate table holds data the signature does not cover");

  PeSignatureLayout out;
  out.digested = {{0, checksum}, {checksum + 4, entry}, {entry + DIRECTORY_SIZE, table}};
  out.pkcs7 = content.substr(0, der);
  return out;
}

}  // namespace tovalen
