#pragma once
// A secret box for unit tests: a deterministic, reversible transform bound to a "user", so a
// blob of one FakeSecretBox does not open in a box of another user, and a changed blob does not
// open at all. Can be told to fail.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/secret_box.h"

namespace tovalen {

class FakeSecretBox : public SecretBox {
 public:
  explicit FakeSecretBox(std::string user = "user") : user_(std::move(user)) {}

  // The blob protect() gives for `plain`: "fake:<user>:", the bytes reversed and a check value
  // over both.
  std::string blob_for(const std::string& plain) const {
    const std::string body = prefix() + std::string(plain.rbegin(), plain.rend());
    return body + check_of(body);
  }

  std::string protect(const std::string& plain) override {
    ++protect_calls;
    if (fail_protect) throw std::runtime_error("protect refused");
    return blob_for(plain);
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    ++unprotect_calls;
    if (fail_unprotect || blob.rfind(prefix(), 0) != 0 || blob.size() < prefix().size() + CHECK)
      return std::nullopt;
    const std::string body = blob.substr(0, blob.size() - CHECK);
    if (check_of(body) != blob.substr(body.size())) return std::nullopt;
    const std::string reversed = body.substr(prefix().size());
    return std::string(reversed.rbegin(), reversed.rend());
  }

  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};
  std::atomic<int> protect_calls{0};
  std::atomic<int> unprotect_calls{0};

 private:
  static constexpr std::size_t CHECK = 8;  // hex digits of the check value
  std::string prefix() const { return "fake:" + user_ + ":"; }
  // FNV-1a: any one changed byte changes it.
  static std::string check_of(const std::string& body) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : body) h = (h ^ c) * 16777619u;
    char out[CHECK + 1];
    std::snprintf(out, sizeof out, "%08x", h);
    return std::string(out, CHECK);
  }
  std::string user_;
};

}  // namespace tovalen
