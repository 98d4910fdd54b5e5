#include "backend/account_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace tovalen::backend {

namespace {
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;
constexpr std::uint64_t SCRYPT_N = 1u << 14;
constexpr std::uint64_t SCRYPT_R = 8;
constexpr std::uint64_t SCRYPT_P = 1;
// N * r * 128 bytes plus room for the implementation's bookkeeping.
constexpr std::uint64_t SCRYPT_MAXMEM = 64ull * 1024 * 1024;
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::uint32_t CODE_SPACE = 1000000;

Bytes scrypt(const std::string& secret, const Bytes& salt) {
  Bytes out(HASH_BYTES);
  if (EVP_PBE_scrypt(secret.data(), secret.size(), salt.data(), salt.size(), SCRYPT_N, SCRYPT_R,
                     SCRYPT_P, SCRYPT_MAXMEM, out.data(), out.size()) != 1)
    throw std::runtime_error("scrypt failed");
  return out;
}
}  // namespace

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

std::string hex(const Bytes& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return hex(digest);
}

SecretHash hash_secret(const std::string& secret) {
  SecretHash h;
  h.salt = random_bytes(SALT_BYTES);
  h.hash = scrypt(secret, h.salt);
  return h;
}

bool secret_matches(const std::string& secret, const SecretHash& stored) {
  if (stored.salt.empty() || stored.hash.empty()) return false;
  return equal_constant_time(scrypt(secret, stored.salt), stored.hash);
}

std::string new_token() {
  return hex(random_bytes(TOKEN_BYTES));
}

std::string new_reset_code() {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint32_t limit = UINT32_MAX - UINT32_MAX % CODE_SPACE;
  std::uint32_t v = 0;
  do {
    Bytes b = random_bytes(4);
    v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
        b[3];
  } while (v >= limit);
  std::string code = std::to_string(v % CODE_SPACE);
  return std::string(6 - code.size(), '0') + code;
}

bool equal_constant_time(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tovalen::backend
