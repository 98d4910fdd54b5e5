// WinVerifyTrust on the same signed, unsigned and damaged installers the POSIX checker is tested
// on (tests/support/make_signed_fixtures.sh, made by the test stage). Wine accepts a chain to a
// root that no store of this prefix holds, where Windows answers CERT_E_UNTRUSTEDROOT, and it
// cannot be taught a test root: so here the files signed by the test CA count as trusted and
// the publisher rule is what refuses a stranger's installer. The rejection of an unknown root
// and of a certificate not meant for code signing can only be seen on Windows itself.
#include <gtest/gtest.h>

#include "base/path_utf8.h"
#include "platform/code_signing.h"
#include "tests/win32/support/stage_paths.h"
#include "update/update_rules.h"

namespace tovalen {
namespace {

TEST(WinCodeSigning, EachFixture) {
  const auto dir = test::stage_folder("TOVALEN_TEST_SIGNED_FIXTURES");
  auto signing = make_code_signing();
  const std::string publisher = TOVALEN_UPDATE_PUBLISHER;
  struct Case {
    const char* file;
    bool trusted;
    const char* subject_or_error;  // the subject when trusted, else a part of the error
    bool may_run;                  // passes the publisher check as well
  } cases[] = {
      {"signed.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"other.exe", true, "Other Publisher", false},
      // Wine only: trusted although its root is in no store (see above).
      {"untrusted.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      // Wine only: trusted although its certificate is for servers, not for code.
      {"not-codesign.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"unsigned.exe", false, "not signed", false},
      {"past-end.exe", false, "not signed", false},
      {"tampered.exe", false, "changed after it was signed", false},
      {"bad-signature.exe", false, "signature does not verify", false},
      {"not-pe.bin", false, "not a PE file", false},
      // Cut inside its headers: Wine finds no signature in what is left.
      {"truncated.exe", false, "not signed", false},
      {"missing.exe", false, "cannot read", false},
      // Refused on top of what WinVerifyTrust decides.
      {"md5.exe", false, "weak digest (1.2.840.113549.2.5)", false},
      {"sha1.exe", false, "weak digest (1.3.14.3.2.26)", false},
      {"sha512.exe", true, TOVALEN_UPDATE_PUBLISHER, true},
      {"appended.exe", false, "the certificate table holds data the signature does not cover",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SignatureCheck got = signing->verify(utf8_of_path(dir / c.file));
    EXPECT_EQ(got.trusted, c.trusted) << got.error;
    if (c.trusted) {
      EXPECT_EQ(got.subject, c.subject_or_error);
    } else {
      EXPECT_NE(got.error.find(c.subject_or_error), std::string::npos) << got.error;
      EXPECT_EQ(got.subject, "");
    }
    const std::string verdict = signature_failure(got, publisher);
    EXPECT_EQ(verdict.empty(), c.may_run) << verdict;
  }
}

}  // namespace
}  // namespace tovalen
