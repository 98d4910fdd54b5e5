// The notice after an update, over starts that follow one another in one program folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/log_messages.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/updater_fixture.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

// The rows run in order in one folder, so the settings.json that one start leaves is what the next
// one reads. "57 with code 0" stores "0", and the row after it gives no settings, so it finds that
// "0" and announces 0 -> 58. Moving a row changes what the next one expects.
TEST(AnnounceInstalled, StartsOneAfterAnother) {
  struct Step {
    const char* what;
    const char* version_txt;  // nullptr: none, the code reads 0
    const char* settings;     // settings.json before the start; nullptr: as the last start left it
    std::vector<std::string> log;
    const char* version_shown;  // the notice's version; nullptr: no notice
    const char* stored;         // last_version afterwards; nullptr: the file is not written
  } steps[] = {
      {"first run", "58", nullptr, {}, nullptr, "58"},
      {"57 -> 58", "58", R"({"last_version": "57"})", {"updated: 57 -> 58"}, "58", "58"},
      {"58 again", "58", R"({"last_version":   "58"})", {}, nullptr, nullptr},
      {"57 with code 0", nullptr, R"({"last_version": "57"})", {}, nullptr, "0"},
      {"0 -> 58", "58", nullptr, {"updated: 0 -> 58"}, "58", "58"},
      {"stored as a number", "58", R"({"last_version": 57})", {"updated: 57 -> 58"}, "58", "58"},
  };
  test::TempDir dir;
  fs::create_directories(dir / "ui");
  const fs::path settings = dir / "settings.json";
  auto box = std::make_shared<FakeSecretBox>();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The file stays in the folder between steps, so a step without a version has to remove it;
    // otherwise the 58 of the step before would be read instead of 0.
    if (s.version_txt)
      std::ofstream(dir / "ui" / "version.txt", std::ios::trunc) << s.version_txt;
    else
      fs::remove(dir / "ui" / "version.txt");
    if (s.settings) std::ofstream(settings, std::ios::binary | std::ios::trunc) << s.settings;
    // Kept for the steps that must not write: the text is compared byte for byte, so the odd
    // spacing in the "58 again" settings would show even a rewrite with equal values.
    const std::string before = test::read_text(settings);
    // The row's index, 0 to 5, names a log of its own for each start, so lines of an earlier start
    // are not counted. The subtraction needs `s` to be a reference into `steps`.
    const fs::path log = dir / ("startup-" + std::to_string(&s - steps) + ".log");
    log_open_file(log.string());

    test::UpdaterParts parts(dir.path, box);
    auto window = std::make_shared<FakeWebView>();
    auto tray = std::make_shared<FakeTray>();
    parts.window = window;
    parts.tray = tray;
    parts.updater->_announce_installed();
    log_open_file("");

    EXPECT_EQ(test::log_messages(log), s.log);
    using Note = std::pair<std::string, std::string>;
    if (s.version_shown) {
      const std::string v = s.version_shown;
      EXPECT_EQ(window->pushes(),
                (std::vector<Note>{
                    {"appStatus",
                     "\u2713 \u05d0\u05e4\u05d3\u05e2\u05d9\u05d8\u05e2\u05d3 (v" + v + ")"}}));
      EXPECT_EQ(tray->notes(), (std::vector<Note>{{"Updated to v" + v + " \u2014 ready to dictate.",
                                                   "\u2713 Tovalen updated"}}));
    } else {
      // The raw scripts are checked here, so nothing at all may have reached the page, not just no
      // status line.
      EXPECT_TRUE(window->scripts().empty());
      EXPECT_TRUE(tray->notes().empty());
    }
    if (s.stored) {
      // The comparison is with a text, so the row that stored the number 57 must end with the text
      // "58". A missing key gives null and fails the check.
      EXPECT_EQ(Json::parse(test::read_text(settings)).value("last_version", Json()), s.stored);
    } else {
      EXPECT_EQ(test::read_text(settings), before);
    }
  }
}

TEST(AnnounceInstalled, WithoutATrayIconTheNotificationGoesThroughTheNotifier) {
  test::TempDir dir;
  fs::create_directories(dir / "ui");
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the updater reads it.
  std::ofstream(dir / "ui" / "version.txt") << "58";
  std::ofstream(dir / "settings.json") << R"({"last_version": "57"})";
  test::UpdaterParts parts(dir.path);
  parts.window = std::make_shared<FakeWebView>();
  auto notes = std::make_shared<FakeTray>();
  parts.notifier = notes;
  parts.updater->_announce_installed();
  using Note = std::pair<std::string, std::string>;
  EXPECT_EQ(
      notes->notes(),
      (std::vector<Note>{{"Updated to v58 \u2014 ready to dictate.", "\u2713 Tovalen updated"}}));
}

// Neither a tray nor a notifier is set, and still the page gets its line and the new version is
// stored, so the next start has nothing to announce.
TEST(AnnounceInstalled, WithoutATrayTheStatusLineStillComes) {
  test::TempDir dir;
  fs::create_directories(dir / "ui");
  std::ofstream(dir / "ui" / "version.txt") << "58";
  std::ofstream(dir / "settings.json") << R"({"last_version": "57"})";
  test::UpdaterParts parts(dir.path);
  auto window = std::make_shared<FakeWebView>();
  parts.window = window;
  parts.updater->_announce_installed();
  EXPECT_EQ(window->pushes().size(), 1u);
  EXPECT_EQ(Json::parse(test::read_text(dir / "settings.json"))["last_version"], "58");
}

}  // namespace
}  // namespace tovalen
