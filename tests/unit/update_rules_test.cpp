// The update rules without I/O: the manifest's fields, the notice after an update, the texts of
// the hand-off, and the shell command that schedules the installer.
#include "update/update_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovalen {
namespace {

// Numbers lose their fraction towards zero: 58.9 reads as 58 and -1.5 as -1. Strings must hold one
// whole number, with spaces around it or a plus sign allowed. A missing field, null, false and ""
// count as 0, while true, arrays, objects and values out of range throw.
TEST(UpdateRules, VersionCodeOfEachKind) {
  struct Case {
    const char* manifest;
    std::int64_t code;  // when it reads
    bool fails;
  } cases[] = {
      {R"({"versionCode":58})", 58, false},
      {R"({"versionCode":58.9})", 58, false},
      {R"({"versionCode":-1.5})", -1, false},
      {R"({"versionCode":"58"})", 58, false},
      {R"({"versionCode":" 58 "})", 58, false},
      {R"({"versionCode":"+58"})", 58, false},
      {R"({})", 0, false},
      {R"({"versionCode":null})", 0, false},
      {R"({"versionCode":false})", 0, false},
      {R"({"versionCode":0})", 0, false},
      {R"({"versionCode":""})", 0, false},
      {R"({"versionCode":"58.0"})", 0, true},
      {R"({"versionCode":"v58"})", 0, true},
      {R"({"versionCode":"58 59"})", 0, true},
      {R"({"versionCode":"99999999999999999999"})", 0, true},
      {R"({"versionCode":1e300})", 0, true},
      {R"({"versionCode":true})", 0, true},
      {R"({"versionCode":[58]})", 0, true},
      {R"({"versionCode":{"n":58}})", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Parsed outside the try block, so a mistake in the table's JSON cannot pass for the expected
    // failure.
    const Json m = Json::parse(c.manifest);
    if (c.fails) {
      try {
        manifest_version_code(m);
        ADD_FAILURE() << "read a whole number";
      } catch (const std::runtime_error& e) {
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        // The rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("versionCode is not a whole number: ", 0), 0u);
      }
    } else {
      EXPECT_EQ(manifest_version_code(m), c.code);
    }
  }
}

// An absent, null or empty url gives an empty string, but one of the wrong type throws.
TEST(UpdateRules, InstallerUrlAndManifestBody) {
  EXPECT_EQ(manifest_installer_url(Json::parse(R"({"url":"http://h/x.exe"})")), "http://h/x.exe");
  for (const char* empty : {R"({})", R"({"url":null})", R"({"url":""})"})
    EXPECT_EQ(manifest_installer_url(Json::parse(empty)), "") << empty;
  EXPECT_THROW(manifest_installer_url(Json::parse(R"({"url":5})")), std::runtime_error);

  EXPECT_EQ(parse_manifest(R"({"versionCode":1})")["versionCode"], 1);
  // The page and the empty body are not JSON. The array and the string are valid JSON but not
  // objects, and must be refused as well.
  for (const char* bad : {"<html>busy</html>", "[1,2]", "\"58\"", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_manifest(bad), std::runtime_error);
  }
}

// The build is stored whenever it differs from the one seen. The notice also needs an earlier
// build to compare with and a current one other than "0". Storing "0" means the next readable
// build counts as a change and is announced.
TEST(UpdateRules, NoticeAfterAnUpdate) {
  struct Case {
    const char* current;
    const char* seen;
    bool notify, store;
  } cases[] = {
      {"58", "", false, true},     // first run
      {"58", "57", true, true},    // updated
      {"58", "58", false, false},  // same build again
      {"0", "57", false, true},    // build number unreadable
      {"58", "0", true, true},     // after an unreadable one
      {"57", "58", true, true},    // an older build installed over a newer one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seen) + " -> " + c.current);
    const auto n = installed_notice(c.current, c.seen);
    EXPECT_EQ(n.notify, c.notify);
    EXPECT_EQ(n.store, c.store);
  }
  // The stored value may be text or a number. Other kinds read as empty, which installed_notice
  // treats as a first run.
  EXPECT_EQ(seen_version_text(Json("57")), "57");
  EXPECT_EQ(seen_version_text(Json(57)), "57");
  EXPECT_EQ(seen_version_text(Json()), "");
  EXPECT_EQ(seen_version_text(Json::array()), "");
}

TEST(UpdateRules, HandOffTexts) {
  EXPECT_EQ(too_small_text(999999),
            "installer too small (999999 bytes) \u2014 download incomplete");
  // The pause grows by 600 with each attempt, so the fourth waits 4 * 600 = 2400.
  EXPECT_EQ(attempt_pause(1).count(), 600);
  EXPECT_EQ(attempt_pause(4).count(), 2400);
  const std::string seventy_one(71, 'x');
  EXPECT_EQ(first_chars(seventy_one, 70), std::string(70, 'x'));
  EXPECT_EQ(first_chars("short", 70), "short");
  // Code points, never half of one.
  EXPECT_EQ(first_chars("\u05d0\u05d1\u05d2", 2), "\u05d0\u05d1");

  const std::string pub = "Tovalen Local Build";
  // An empty result means the signature passed, which takes both a valid signature and the
  // expected publisher. Otherwise the text names the wrong signer or repeats the checker's reason,
  // with a general wording when no reason was given.
  EXPECT_EQ(signature_failure({true, pub, ""}, pub), "");
  EXPECT_EQ(
      signature_failure({true, "Other", ""}, pub),
      "installer signature check failed: signed by \"Other\", not by \"Tovalen Local Build\"");
  EXPECT_EQ(signature_failure({false, "", "not signed"}, pub),
            "installer signature check failed: not signed");
  EXPECT_EQ(signature_failure({false, "", ""}, pub),
            "installer signature check failed: not signed and trusted");
}

}  // namespace
}  // namespace tovalen
