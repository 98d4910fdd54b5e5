// DPAPI under Wine: what is protected comes back, a damaged blob is refused, and the settings
// file keeps the Base64 of DPAPI's own blob.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "config/settings.h"
#include "platform/secret_box.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

// Every DPAPI blob starts with its version, 1. (Windows follows it with the provider's GUID;
// Wine writes a marker text of its own there.)
const std::string DPAPI_BLOB_START("\x01\x00\x00\x00", 4);
// A blob ends with the encrypted data and the signature over it: on either system, no byte of
// that tail can change unnoticed. (Windows also refuses a change to the header's key and salt
// fields; Wine does not read them back.)
constexpr std::size_t SIGNED_TAIL = 40;

// What DPAPI itself makes of a blob, without our wrapper.
std::optional<std::string> system_unprotect(const std::string& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return std::nullopt;
  std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return plain;
}

TEST(DpapiSecretBox, RoundTripsAnyBytesAsASystemBlob) {
  auto box = make_secret_box();
  const std::vector<std::string> plains = {
      "",
      "t",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig",
      "\u05e9\u05dc\u05d5\u05dd \u05d5\u05d5\u05e2\u05dc\u05d8",
      std::string("\0\xff\x01\x80", 4),
      std::string(70000, 'x')};
  for (const auto& plain : plains) {
    SCOPED_TRACE(plain.size());
    const std::string blob = box->protect(plain);
    EXPECT_EQ(blob.rfind(DPAPI_BLOB_START, 0), 0u);
    if (plain.size() > 3) {
      EXPECT_EQ(blob.find(plain), std::string::npos);
    }
    EXPECT_EQ(box->unprotect(blob), plain);
    EXPECT_EQ(system_unprotect(blob), plain);
    // A new blob each time, all opening to the same bytes.
    EXPECT_NE(box->protect(plain), blob);
  }
}

TEST(DpapiSecretBox, RefusesDamagedOrForeignBlobs) {
  auto box = make_secret_box();
  const std::string blob = box->protect("the token");
  struct Case {
    std::string name;
    std::string blob;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"not a blob", "plain text, never protected"},
      {"cut short", blob.substr(0, blob.size() - 1)},
      {"only the start", blob.substr(0, blob.size() - SIGNED_TAIL)},
  };
  ASSERT_GT(blob.size(), SIGNED_TAIL);
  for (std::size_t at = blob.size() - SIGNED_TAIL; at < blob.size(); ++at) {
    std::string tampered = blob;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    cases.push_back({"one bit flipped at " + std::to_string(at), tampered});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box->unprotect(c.blob), std::nullopt);
  }
  EXPECT_EQ(box->unprotect(blob), "the token");
}

TEST(DpapiSecretBox, SettingsFileKeepsTheBase64OfTheBlob) {
  test::TempDir dir;
  auto box = make_secret_box();
  Json record = DEFAULTS();
  record["account"] = {{"email", "a@example.com"}, {"token", "secret-token-\u05d0"}};
  save_cfg(record, dir / "settings.json", *box);

  const std::string text = test::read_text(dir / "settings.json");
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  const Json stored = Json::parse(text);
  ASSERT_TRUE(stored["account"].contains("token_protected")) << text;
  const auto blob = base64_decode(stored["account"]["token_protected"].get<std::string>());
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->rfind(DPAPI_BLOB_START, 0), 0u);
  EXPECT_EQ(system_unprotect(*blob), "secret-token-\u05d0");

  const Json loaded = load_cfg(dir / "settings.json", *box);
  EXPECT_EQ(loaded["account"], record["account"]);
}

}  // namespace
}  // namespace tovalen
