/*
 * Turns a WinVerifyTrust status into a readable reason by searching a constant table, and falls
 * back to a text with the status in hexadecimal. Several codes share the same opening words, so
 * the symbolic name in brackets is what tells them apart.
 */
#include "platform/win32/wintrust_status.h"

#include <array>
#include <cstdio>
#include <utility>

namespace tovalen {

namespace {

// The codes of winerror.h, by number: this file needs no system header.
constexpr std::array<std::pair<unsigned long, const char*>, 19> WINTRUST_STATUS_TEXTS{{
    {0x800B0100, "not signed: the file has no signature (TRUST_E_NOSIGNATURE)"},
    {0x800B0003,
     "not a PE file, or a form the checker does not know (TRUST_E_SUBJECT_FORM_UNKNOWN)"},
    {0x80096010, "the file was changed after it was signed (TRUST_E_BAD_DIGEST)"},
    {0x80090006, "the signature does not verify (NTE_BAD_SIGNATURE)"},
    {0x80096004, "the signature does not verify (TRUST_E_CERT_SIGNATURE)"},
    {0x80096002, "the signature does not verify: no signer's certificate (TRUST_E_NO_SIGNER_CERT)"},
    {0x8009200D, "the signature does not verify: bad signed data (CRYPT_E_BAD_MSG)"},
    {0x80092003, "cannot read the file (CRYPT_E_FILE_ERROR)"},
    {0x800B0109, "the signer is not trusted: the root is unknown (CERT_E_UNTRUSTEDROOT)"},
    {0x800B010A, "the signer is not trusted: no chain to a trusted root (CERT_E_CHAINING)"},
    {0x800B0111, "the signer is not trusted: explicitly distrusted (TRUST_E_EXPLICIT_DISTRUST)"},
    {0x800B0004, "the signer is not trusted by the policy (TRUST_E_SUBJECT_NOT_TRUSTED)"},
    {0x800B0110, "the certificate is not for code signing (CERT_E_WRONG_USAGE)"},
    {0x800B0101, "the signer is not trusted: a certificate has expired (CERT_E_EXPIRED)"},
    {0x800B010C, "the signer is not trusted: a certificate was revoked (CERT_E_REVOKED)"},
    {0x80092010, "the signer is not trusted: a certificate was revoked (CRYPT_E_REVOKED)"},
    {0x800B0001, "the signature check is not available here (TRUST_E_PROVIDER_UNKNOWN)"},
    {0x800B0002, "the signature check is not available here (TRUST_E_ACTION_UNKNOWN)"},
    {0x80096001, "the signature check failed: a system error (TRUST_E_SYSTEM_ERROR)"},
}};

}  // namespace

// Call this only for a failure: 0 has no entry and would come out as a failed check with
// 0x00000000. The table's size must match its entries, since a surplus pair would hold 0 and a
// null text.
std::string wintrust_status_text(unsigned long status) {
  for (const auto& [code, text] : WINTRUST_STATUS_TEXTS)
    if (code == status) return text;
  // "0x", eight digits and the terminator take 11 of the 16 characters. The padding keeps leading
  // zeros, so 5 becomes 0x00000005 and 0x80070005 keeps its usual form.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", status);
  return std::string("the signature check failed (WinVerifyTrust ") + hex + ")";
}

}  // namespace tovalen
