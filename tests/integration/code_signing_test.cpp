// The OpenSSL checker without the test CA (what it answers for each fixture with it is the
// code-signing contract, tests/contract/code_signing_contract.h).
#include <gtest/gtest.h>

#include "platform/linux/code_signing_openssl.h"
#include "tests/support/signed_fixtures.h"

namespace tovalen {
namespace {

TEST(CodeSigning, TheSystemStoreDoesNotTrustTheTestCa) {
  const auto got =
      make_openssl_code_signing("")->verify((test::signed_fixtures() / "signed.exe").string());
  EXPECT_FALSE(got.trusted);
  EXPECT_NE(got.error.find("not trusted"), std::string::npos) << got.error;
}

}  // namespace
}  // namespace tovalen
