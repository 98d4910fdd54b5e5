// The layout of a signed PE file, on small hand-made headers of both kinds: what the image
// digest covers, where the signature is, and each way the headers can be wrong.
#include "platform/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tovalen {
namespace {

void put16(std::string& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<char>(v & 0xff);
  f[at + 1] = static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& f, std::size_t at, std::uint32_t v) {
  put16(f, at, v & 0xffff);
  put16(f, at + 2, v >> 16);
}

constexpr std::size_t PE_AT = 64, OPT_AT = PE_AT + 24;

// A file of `size` bytes whose certificate table of `table_size` bytes ends it; its one entry holds
// a DER SEQUENCE as long as the table allows, padded with zeros to a multiple of 8.
std::string pe(bool plus, std::size_t size = 1024, std::size_t table_size = 64) {
  std::string f(size, '\x5a');
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3c, PE_AT);
  f.replace(PE_AT, 4, std::string("PE\0\0", 4));
  const std::size_t opt_size = plus ? 240 : 224, dirs = plus ? 112 : 96;
  put16(f, PE_AT + 4 + 16, opt_size);
  put16(f, OPT_AT, plus ? 0x20b : 0x10b);
  put32(f, OPT_AT + dirs - 4, 16);
  const std::size_t table = size - table_size;
  put32(f, OPT_AT + dirs + 32, table);
  put32(f, OPT_AT + dirs + 36, table_size);
  put32(f, table, table_size);
  put16(f, table + 4, 0x200);
  put16(f, table + 6, 2);
  const std::size_t der = table_size - 8 - 2;
  f[table + 8] = 0x30;
  f[table + 9] = static_cast<char>(der - 2);
  f.replace(table + 8 + der, 2, std::string(2, '\0'));
  return f;
}

TEST(PeImage, DigestedRangesOfBothKinds) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const std::string f = pe(plus);
    const auto layout = pe_signature_layout(f);
    const std::size_t checksum = OPT_AT + 64, entry = OPT_AT + (plus ? 112 : 96) + 32;
    using R = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(layout.digested, (R{{0, checksum}, {checksum + 4, entry}, {entry + 8, 1024 - 64}}));
    EXPECT_EQ(layout.pkcs7.data(), f.data() + 1024 - 64 + 8);
    EXPECT_EQ(layout.pkcs7.size(), 54u) << "the signature without its padding";
  }
}

TEST(PeImage, EachWayTheHeadersCanBeWrong) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error;
  } cases[] = {
      {"no MZ", [](std::string& f) { f[0] = 'X'; }, "not a PE file: no MZ header"},
      {"too short for a DOS header", [](std::string& f) { f.resize(40); },
       "not a PE file: no MZ header"},
      {"PE header beyond the end", [](std::string& f) { put32(f, 0x3c, 0xfffffff0u); },
       "truncated PE file: no room for the PE header"},
      {"no PE signature", [](std::string& f) { f[PE_AT] = 'N'; }, "not a PE file: no PE signature"},
      {"optional header cut off", [](std::string& f) { f.resize(200); },
       "truncated PE file: optional header cut off"},
      {"unknown kind", [](std::string& f) { put16(f, OPT_AT, 0x107); },
       "not a PE file: unknown optional header kind"},
      {"too few directories", [](std::string& f) { put32(f, OPT_AT + 108, 4); },
       "not signed: the PE file has no certificate table entry"},
      {"no table", [](std::string& f) { put32(f, OPT_AT + 112 + 32, 0); },
       "not signed: the PE file has no certificate table"},
      {"table past the end", [](std::string& f) { put32(f, OPT_AT + 112 + 36, 65); },
       "certificate table points past the end of the file"},
      {"table size wraps", [](std::string& f) { put32(f, OPT_AT + 112 + 36, 0xffffffffu); },
       "certificate table points past the end of the file"},
      {"table inside the headers", [](std::string& f) { put32(f, OPT_AT + 112 + 32, 100); },
       "certificate table overlaps the PE headers"},
      {"data after the table", [](std::string& f) { f += "tail"; },
       "data follows the certificate table"},
      {"entry longer than the table", [](std::string& f) { put32(f, 1024 - 64, 65); },
       "certificate table entry has a bad length"},
      {"entry of another type", [](std::string& f) { put16(f, 1024 - 64 + 6, 1); },
       "certificate table holds no PKCS#7 signature"},
      {"entry without DER", [](std::string& f) { f[1024 - 64 + 8] = 0x5a; },
       "certificate table holds no PKCS#7 signature"},
      {"DER longer than its entry", [](std::string& f) { f[1024 - 64 + 9] = 0x7f; },
       "certificate table holds no PKCS#7 signature"},
      {"padding that is not zero", [](std::string& f) { f[1023] = 'x'; },
       "the certificate table holds data the signature does not cover"},
      {"4 KB appended inside the entry",
       [](std::string& f) {
         f += std::string(4096, 'A');
         put32(f, OPT_AT + 112 + 36, 64 + 4096);
         put32(f, 1024 - 64, 64 + 4096);
       },
       "the certificate table holds data the signature does not cover"},
      {"4 KB appended to the table after the entry",
       [](std::string& f) {
         f += std::string(4096, 'A');
         put32(f, OPT_AT + 112 + 36, 64 + 4096);
       },
       "the certificate table holds data the signature does not cover"},
      {"4 KB of zeros appended inside the entry",
       [](std::string& f) {
         f += std::string(4096, '\0');
         put32(f, OPT_AT + 112 + 36, 64 + 4096);
         put32(f, 1024 - 64, 64 + 4096);
       },
       "the certificate table holds data the signature does not cover"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = pe(true);
    c.damage(f);
    try {
      pe_signature_layout(f);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace tovalen
