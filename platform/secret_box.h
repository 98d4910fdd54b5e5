#pragma once
// Protects secrets at rest for the current user: what one user protects, another user or
// another machine cannot open.
#include <memory>
#include <optional>
#include <string>

namespace tovalen {

class SecretBox {
 public:
  virtual ~SecretBox() = default;
  // The protected blob of `plain`; throws on failure.
  virtual std::string protect(const std::string& plain) = 0;
  // The plain bytes, or nothing when the blob is damaged or belongs to another user.
  virtual std::optional<std::string> unprotect(const std::string& blob) = 0;
};

std::shared_ptr<SecretBox> make_secret_box();

}  // namespace tovalen
