#pragma once
// A secret box for unit tests: a deterministic, reversible transform bound to a "user", so a
// blob of one FakeSecretBox does not open in a box of another user. Can be told to fail.
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/secret_box.h"

namespace tovalen {

class FakeSecretBox : public SecretBox {
 public:
  explicit FakeSecretBox(std::string user = "user") : user_(std::move(user)) {}

  // The blob protect() gives for `plain`: "fake:<user>:" and the bytes reversed.
  std::string blob_for(const std::string& plain) const {
    return prefix() + std::string(plain.rbegin(), plain.rend());
  }

  std::string protect(const std::string& plain) override {
    ++protect_calls;
    if (fail_protect) throw std::runtime_error("protect refused");
    return blob_for(plain);
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    ++unprotect_calls;
    if (fail_unprotect || blob.rfind(prefix(), 0) != 0) return std::nullopt;
    const std::string body = blob.substr(prefix().size());
    return std::string(body.rbegin(), body.rend());
  }

  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};
  std::atomic<int> protect_calls{0};
  std::atomic<int> unprotect_calls{0};

 private:
  std::string prefix() const { return "fake:" + user_ + ":"; }
  std::string user_;
};

}  // namespace tovalen
