// Base64 and SHA-256 of the base layer, against the published test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"

namespace tovalen {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
      {"\xd7\xa9\xd7\xa8\xd7\x94", "16nXqNeU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    const auto back = base64_decode(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
  }
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const std::string text :
       {"Zg=", "Zg", "Z===", "====", "Zm9v!A==", "Zg==Zm9v", "Zm=v", "Zm9v\n", " Zm9v", "Zm-_"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << "[" << text << "]";
  }
}

TEST(Sha256, DigestsOfTheStandardMessages) {
  struct Case {
    std::string message, hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks once padded.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(sha256_hex(c.message), c.hex);
  }
}

TEST(Sha256, LengthsAroundTheBlockEdgeDiffer) {
  // 55, 56 and 64 bytes are where the padding needs one or two more blocks.
  std::vector<std::string> digests;
  for (std::size_t n : {54, 55, 56, 57, 63, 64, 65, 119, 120}) {
    digests.push_back(sha256_hex(std::string(n, 'x')));
    EXPECT_EQ(digests.back().size(), 64u);
  }
  for (std::size_t i = 0; i < digests.size(); ++i) {
    for (std::size_t k = i + 1; k < digests.size(); ++k) EXPECT_NE(digests[i], digests[k]);
  }
}

}  // namespace
}  // namespace tovalen
