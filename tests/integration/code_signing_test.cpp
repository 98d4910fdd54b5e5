// Authenticode verification of real signed, unsigned and damaged PE files, trusting a test CA.
#include <gtest/gtest.h>

#include "platform/linux/code_signing_openssl.h"
#include "tests/support/signed_fixtures.h"
#include "update/update_rules.h"

namespace tovalen {
namespace {

TEST(CodeSigning, EachFixture) {
  const auto& dir = test::signed_fixtures();
  auto signing = make_openssl_code_signing((dir / "trusted-ca.pem").string());
  const std::string publisher = TOVALEN_UPDATE_PUBLISHER;
  struct Case {
    const char* file;
    bool trusted;
    const char* subject_or_error;  // the subject when trusted, else a part of the error
    bool may_run;                  // passes the publisher check as well
  } cases[] = {
      {"signed.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"other.exe", true, "Other Publisher", false},
      {"unsigned.exe", false, "no certificate table", false},
      {"tampered.exe", false, "changed after it was signed", false},
      {"bad-signature.exe", false, "signature does not verify", false},
      {"untrusted.exe", false, "not trusted", false},
      {"not-codesign.exe", false, "not for code signing", false},
      {"not-pe.bin", false, "not a PE file", false},
      {"truncated.exe", false, "truncated PE file", false},
      {"past-end.exe", false, "past the end of the file", false},
      {"missing.exe", false, "cannot read", false},
      // Digests: MD5 and SHA-1 can be forged; SHA-2 of any width is fine.
      {"md5.exe", false, "weak digest for the image: MD5", false},
      {"sha1.exe", false, "weak digest for the image: SHA1", false},
      {"sha512.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      // Bytes inside the certificate table are covered by no digest.
      {"appended.exe", false, "the certificate table holds data the signature does not cover",
       false},
      // Expired since: only a trusted timestamp from before the expiry keeps it valid.
      {"expired.exe", false, "not trusted: certificate has expired", false},
      {"timestamped.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"stamped-late.exe", false, "not trusted: certificate has expired", false},
      {"stamped-stray.exe", false, "the timestamp does not verify", false},
      {"countersigned.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"countersigned-other.exe", false,
       "the timestamp does not verify: it is for another signature", false},
      // The Linux installer: a script with a detached CMS signature of itself, the same rules.
      {"signed.run", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"other.run", true, "Other Publisher", false},
      {"untrusted.run", false, "not trusted", false},
      {"not-codesign.run", false, "not for code signing", false},
      {"unsigned.run", false, "not signed: the file carries no signature", false},
      {"sha1.run", false, "weak digest for the signer: SHA1", false},
      {"tampered.run", false, "changed after it was signed", false},
      {"truncated.run", false, "not signed: the file carries no signature", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SignatureCheck got = signing->verify((dir / c.file).string());
    EXPECT_EQ(got.trusted, c.trusted) << got.error;
    if (c.trusted) {
      EXPECT_EQ(got.subject, c.subject_or_error);
    } else {
      EXPECT_NE(got.error.find(c.subject_or_error), std::string::npos) << got.error;
      EXPECT_EQ(got.subject, "");
    }
    const std::string verdict = signature_failure(got, publisher);
    EXPECT_EQ(verdict.empty(), c.may_run) << verdict;
    if (!c.may_run) {
      EXPECT_EQ(verdict.rfind("installer signature check failed: ", 0), 0u);
    }
  }
}

TEST(CodeSigning, TheSystemStoreDoesNotTrustTheTestCa) {
  const auto got =
      make_openssl_code_signing("")->verify((test::signed_fixtures() / "signed.exe").string());
  EXPECT_FALSE(got.trusted);
  EXPECT_NE(got.error.find("not trusted"), std::string::npos) << got.error;
}

}  // namespace
}  // namespace tovalen
