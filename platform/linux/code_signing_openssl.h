#pragma once
// Authenticode verification of PE files with OpenSSL.
#include <memory>
#include <string>

#include "platform/code_signing.h"

namespace tovalen {

// `trust_bundle` names a PEM file of trusted roots; empty: the system's trust store.
std::shared_ptr<CodeSigning> make_openssl_code_signing(const std::string& trust_bundle);

}  // namespace tovalen
