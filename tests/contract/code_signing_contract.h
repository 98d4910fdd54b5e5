#pragma once
// What every CodeSigning must answer for the signed, unsigned and damaged installers of
// tests/support/make_signed_fixtures.sh, as one table run against each implementation: OpenSSL
// in the integration tests and WinVerifyTrust under Wine. A backend type gives
// `std::shared_ptr<CodeSigning> signing()` trusting the fixtures' test CA where it can be taught
// one, `std::string path(file)` for a fixture, and `static constexpr bool WINE`.
//
// A row's `wine` says what Wine answers where it differs, and why; such a row is a limit of Wine
// or of what Windows offers, never a second opinion on the same question.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/code_signing.h"
#include "update/update_rules.h"

namespace tovalen::contract {

struct SigningOutcome {
  bool trusted;
  std::string subject_or_error;  // the subject when trusted, else a part of the error
  bool may_run;                  // passes the publisher check as well
};

struct SigningRow {
  const char* file;
  SigningOutcome want;
  std::optional<SigningOutcome> wine{};  // what Wine answers instead
  const char* why{};                     // why it differs there, or why the row is not for it
  bool on_windows = true;                // a Windows program is asked about this kind of file
};

inline const SigningOutcome PUBLISHER_SIGNED{true, TOVALEN_UPDATE_PUBLISHER, true};

inline std::vector<SigningRow> signing_rows() {
  const auto refused = [](const char* error) { return SigningOutcome{false, error, false}; };
  // Wine accepts a chain to a root that no store of the prefix holds, where Windows answers
  // CERT_E_UNTRUSTEDROOT, and it cannot be taught a test root: there the files the test CA
  // signed count as trusted, and the publisher rule is what refuses a stranger's installer.
  constexpr const char* WINE_TRUSTS_ANY_ROOT = "Wine trusts a root that is in no store";
  // Wine does not look at the certificate's validity period, so a timestamp neither saves an
  // expired signature there nor is checked at all.
  constexpr const char* WINE_IGNORES_EXPIRY = "Wine lets an expired certificate pass";
  return {
      {"signed.exe", PUBLISHER_SIGNED},
      {"other.exe", {true, "Other Publisher", false}},
      {"untrusted.exe", refused("not trusted"), PUBLISHER_SIGNED, WINE_TRUSTS_ANY_ROOT},
      {"not-codesign.exe", refused("not for code signing"), PUBLISHER_SIGNED,
       "Wine does not look at what the certificate is for"},
      {"unsigned.exe", refused("not signed: the PE file has no certificate table")},
      {"tampered.exe", refused("changed after it was signed")},
      {"bad-signature.exe", refused("signature does not verify")},
      {"not-pe.bin", refused("not a PE file")},
      {"truncated.exe", refused("truncated PE file")},
      {"past-end.exe", refused("past the end of the file")},
      {"missing.exe", refused("cannot read")},
      // Digests: MD5 and SHA-1 can be forged; SHA-2 of any width is fine.
      {"md5.exe", refused("weak digest for the image: MD5"),
       refused("weak digest for the signer: MD5"), "WinVerifyTrust names the signer's digest only"},
      {"sha1.exe", refused("weak digest for the image: SHA1"),
       refused("weak digest for the signer: SHA1"),
       "WinVerifyTrust names the signer's digest only"},
      {"sha512.exe", PUBLISHER_SIGNED},
      // Bytes inside the certificate table are covered by no digest.
      {"appended.exe", refused("the certificate table holds data the signature does not cover")},
      // Expired since: only a trusted timestamp from before the expiry keeps it valid.
      {"expired.exe", refused("not trusted: certificate has expired"), PUBLISHER_SIGNED,
       WINE_IGNORES_EXPIRY},
      {"timestamped.exe", PUBLISHER_SIGNED},
      {"stamped-late.exe", refused("not trusted: certificate has expired"), PUBLISHER_SIGNED,
       WINE_IGNORES_EXPIRY},
      {"stamped-stray.exe", refused("the timestamp does not verify"), PUBLISHER_SIGNED,
       WINE_IGNORES_EXPIRY},
      {"countersigned.exe", PUBLISHER_SIGNED},
      {"countersigned-other.exe",
       refused("the timestamp does not verify: it is for another signature"), PUBLISHER_SIGNED,
       WINE_IGNORES_EXPIRY},
      // The Linux installer: a script with a detached CMS signature of itself, the same rules.
      {"signed.run", PUBLISHER_SIGNED, {}, "the Windows program installs .exe files only", false},
      {"other.run", {true, "Other Publisher", false}, {}, nullptr, false},
      {"untrusted.run", refused("not trusted"), {}, nullptr, false},
      {"not-codesign.run", refused("not for code signing"), {}, nullptr, false},
      {"unsigned.run", refused("not signed: the file carries no signature"), {}, nullptr, false},
      {"sha1.run", refused("weak digest for the signer: SHA1"), {}, nullptr, false},
      {"tampered.run", refused("changed after it was signed"), {}, nullptr, false},
      {"truncated.run", refused("not signed: the file carries no signature"), {}, nullptr, false},
  };
}

template <class Backend>
class CodeSigningContract : public ::testing::Test {
 protected:
  Backend backend;
};
TYPED_TEST_SUITE_P(CodeSigningContract);

TYPED_TEST_P(CodeSigningContract, EachFixture) {
  auto signing = this->backend.signing();
  const std::string publisher = TOVALEN_UPDATE_PUBLISHER;
  for (const SigningRow& row : signing_rows()) {
    if (TypeParam::WINE && !row.on_windows) continue;
    SCOPED_TRACE(row.file);
    const SigningOutcome& want = TypeParam::WINE && row.wine ? *row.wine : row.want;
    const SignatureCheck got = signing->verify(this->backend.path(row.file));
    EXPECT_EQ(got.trusted, want.trusted) << got.error;
    if (want.trusted) {
      EXPECT_EQ(got.subject, want.subject_or_error);
      EXPECT_EQ(got.error, "");
    } else {
      EXPECT_NE(got.error.find(want.subject_or_error), std::string::npos) << got.error;
      EXPECT_EQ(got.subject, "");
    }
    const std::string verdict = signature_failure(got, publisher);
    EXPECT_EQ(verdict.empty(), want.may_run) << verdict;
    if (!want.may_run) {
      EXPECT_EQ(verdict.rfind("installer signature check failed: ", 0), 0u) << verdict;
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(CodeSigningContract, EachFixture);

}  // namespace tovalen::contract
