// The script the build runs to make Tovalen-Setup.run: given the publisher's code-signing
// certificate and key (made at test time) the installer carries a signature that the program's
// own check trusts and names the publisher by; without them it is unsigned; half of them is an
// error that makes no installer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/code_signing_openssl.h"
#include "tests/support/read_text.h"
#include "tests/support/signed_fixtures.h"
#include "tests/support/temp_dir.h"
#include "update/update_rules.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path();

// Runs build_installer.sh OUT PROGRAM UI ARGS... with a stand-in program (its front and the full
// program beside it); its exit status.
int build_installer(const fs::path& out, const std::vector<std::string>& args) {
  const fs::path programs = out.parent_path() / "programs";
  fs::create_directories(programs);
  for (const char* name : {"tovalen", "tovalen-app"})
    fs::copy_file("/bin/true", programs / name, fs::copy_options::overwrite_existing);
  std::string cmd = "'" + (SOURCE / "installer/linux/build_installer.sh").string() + "' '" +
                    out.string() + "' '" + (programs / "tovalen").string() + "' '" +
                    (SOURCE / "ui").string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallerBuild, SignedWhenGivenTheCertificateAndKeyUnsignedWithout) {
  test::TempDir dir;
  const fs::path& keys = test::signed_fixtures();
  const std::string cert = (keys / "publisher.pem").string(),
                    key = (keys / "publisher.key").string();
  auto signing = make_openssl_code_signing((keys / "trusted-ca.pem").string());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    bool made;
    bool may_run;  // the update hand-off's rules let it run
  };
  const std::vector<Case> cases = {
      {"certificate and key", {cert, key}, 0, true, true},
      {"neither", {}, 0, true, false},
      {"the certificate alone", {cert}, 2, false, false},
      {"the key alone", {"", key}, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / (std::string(c.what) + ".run");
    EXPECT_EQ(build_installer(out, c.args), c.status);
    EXPECT_EQ(fs::exists(out), c.made);
    if (!c.made) continue;
    const SignatureCheck got = signing->verify(out.string());
    EXPECT_EQ(signature_failure(got, TOVALEN_UPDATE_PUBLISHER).empty(), c.may_run) << got.error;
    if (c.may_run) {
      EXPECT_EQ(got.subject, TOVALEN_UPDATE_PUBLISHER);
    } else {
      EXPECT_NE(got.error.find("not signed"), std::string::npos) << got.error;
    }
    // Nothing of the build's own work is left beside it.
    EXPECT_FALSE(fs::exists(out.string() + ".unsigned"));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
}

}  // namespace
}  // namespace tovalen
