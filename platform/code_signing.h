#pragma once
// Whether a file carries a code signature that this machine trusts, and whose it is: a Windows
// program's Authenticode signature, or the detached CMS signature a script installer carries at
// its end (the Linux installer).
#include <memory>
#include <string>

namespace tovalen {

// What the check of an installer's signature found.
struct SignatureCheck {
  bool trusted = false;  // signed, the content matches, the chain is trusted for code signing
  std::string subject;   // the signing certificate's subject common name, when trusted
  std::string error;     // why not, when not trusted
};

class CodeSigning {
 public:
  virtual ~CodeSigning() = default;
  // Never throws: every problem (no such file, not a program file, no or bad signature, an
  // untrusted chain) comes back as an untrusted answer with a text saying why.
  virtual SignatureCheck verify(const std::string& path) = 0;
};

// Trusts the system's store; a development build may name a bundle of its own instead (the
// build's TOVALEN_UPDATE_TRUST_BUNDLE, or the variable of that name in the environment).
std::shared_ptr<CodeSigning> make_code_signing();

}  // namespace tovalen
