#pragma once
// Secrets of the account service: PIN and reset-code hashes (salted scrypt), device tokens
// (random, kept only as SHA-256), and the random reset codes.
#include <string>
#include <vector>

namespace tovalen::backend {

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(std::size_t n);
std::string hex(const Bytes& data);
// The SHA-256 digest of a text, as 64 lowercase hex digits.
std::string sha256_hex(const std::string& text);

// A salted scrypt hash of a short secret (a PIN or a reset code).
struct SecretHash {
  Bytes salt;
  Bytes hash;
};
SecretHash hash_secret(const std::string& secret);
// Recomputes with the stored salt and compares in constant time.
bool secret_matches(const std::string& secret, const SecretHash& stored);

// A fresh device token: 256 random bits as 64 hex digits.
std::string new_token();
// A fresh reset code: 6 random decimal digits, leading zeros kept.
std::string new_reset_code();

// Equality of two byte strings in time that depends only on their lengths.
bool equal_constant_time(const Bytes& a, const Bytes& b);

}  // namespace tovalen::backend
