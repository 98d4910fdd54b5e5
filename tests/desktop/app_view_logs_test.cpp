// view_logs with the real shell facility (xdg-open): an associated viewer opens the log; without
// one, or without xdg-open at all, the page gets the log's text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/api.h"
#include "base/log.h"
#include "tests/desktop/support/app_program.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen::apptest {
namespace {

class AppViewLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("viewlogs");
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "data/applications");
    // A desktop of our own: nothing outside the test's folder is associated with anything.
    env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.set("XDG_DATA_HOME", (dir_ / "data").string());
    env_.set("XDG_DATA_DIRS", (dir_ / "data").string());
    env_.set("XDG_CONFIG_DIRS", (dir_ / "config").string());
    // xdg-open's last resort is a web browser; this one fails.
    env_.set("BROWSER", "false");
    env_.unset("XDG_CURRENT_DESKTOP");
    env_.unset("DESKTOP_SESSION");

    Platform p = make_platform();
    auto box = std::make_shared<FakeSecretBox>();
    p.secret_box = [box] { return box; };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_ / "app", dir_ / "app"});
    log_open_file((dir_ / "app/startup.log").string());
    log("first line");
  }
  void TearDown() override {
    log_open_file("");
    api_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A viewer for text files that writes down which file it was given. One that stays open runs
  // until the test leaves `release` in its folder (or the folder goes), as an editor runs until
  // the user closes it.
  void associate_viewer(bool stays_open = false) {
    const fs::path script = dir_ / "viewer.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened").string()
                          << "'\n"
                          << (stays_open ? "while [ ! -e '" + (dir_ / "release").string() +
                                               "' ] && [ -d '" + dir_.string() +
                                               "' ]; do sleep 0.1; done\n"
                                         : std::string());
    ::chmod(script.c_str(), 0755);
    std::ofstream(dir_ / "data/applications/tovalen-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" << script.string()
        << " %f\nMimeType=text/plain;\n";
    std::ofstream(dir_ / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=tovalen-test-viewer.desktop\n";
  }

  std::string log_file() const { return (dir_ / "app/startup.log").string(); }

  fs::path dir_;
  test::ScopedEnvs env_;
  std::unique_ptr<Api> api_;
};

TEST_F(AppViewLogs, AnAssociatedViewerOpensTheLog) {
  associate_viewer();
  const Json answer = api_->view_logs();
  EXPECT_EQ(answer.dump(), Json({{"ok", true}, {"path", log_file()}}).dump());
  EXPECT_EQ(read_text(dir_ / "opened"), log_file());
}

// xdg-open outside a desktop environment runs the viewer in the foreground: the answer must not
// wait until the user closes it.
TEST_F(AppViewLogs, AViewerThatStaysOpenDoesNotHoldTheAnswer) {
  associate_viewer(/*stays_open=*/true);
  auto answer = std::async(std::launch::async, [&] { return api_->view_logs(); });
  const bool answered = eventually(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const bool viewer_ran = eventually([&] { return fs::exists(dir_ / "opened"); });
  std::ofstream(dir_ / "release").put('\n');
  ASSERT_TRUE(answered) << "view_logs waited for the viewer to close";
  EXPECT_EQ(answer.get().dump(), Json({{"ok", true}, {"path", log_file()}}).dump());
  ASSERT_TRUE(viewer_ran);
  EXPECT_EQ(read_text(dir_ / "opened"), log_file());
}

TEST_F(AppViewLogs, WithoutAViewerThePageGetsTheText) {
  const Json answer = api_->view_logs();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["path"], log_file());
  ASSERT_TRUE(answer.contains("text")) << answer.dump();
  const std::string text = answer["text"];
  EXPECT_NE(text.find("  first line\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 22), "  view_logs requested\n");
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

TEST_F(AppViewLogs, WithoutXdgOpenThePageGetsTheText) {
  associate_viewer();
  env_.set("PATH", (dir_ / "nowhere").string());
  const Json answer = api_->view_logs();
  ASSERT_TRUE(answer.contains("text")) << answer.dump();
  EXPECT_EQ(answer["text"].get<std::string>().substr(answer["text"].get<std::string>().size() - 22),
            "  view_logs requested\n");
}

}  // namespace
}  // namespace tovalen::apptest
