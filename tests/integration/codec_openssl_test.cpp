// The base layer's Base64 and SHA-256 agree with OpenSSL's on every length around the block and
// group edges, and on random bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"

namespace tovalen {
namespace {

std::string openssl_sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr), 1);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

std::string openssl_base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(CodecsAgainstOpenssl, SameDigestAndTextForEveryLengthUpTo300) {
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t n = 0; n <= 300; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(byte(rng));
    SCOPED_TRACE(n);
    EXPECT_EQ(sha256_hex(bytes), openssl_sha256_hex(bytes));
    EXPECT_EQ(base64_encode(bytes), openssl_base64(bytes));
    EXPECT_EQ(base64_decode(openssl_base64(bytes)), bytes);
  }
}

}  // namespace
}  // namespace tovalen
