// The Updater's own timings and limits on a clock in virtual time: when the manifest is read,
// with what time limits, the pauses between download attempts, that only a scheduled installer
// ends the program, and that the Updater's end ends a check's wait at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_webview.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/updater_fixture.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using ::testing::DoubleEq;
using ::testing::ElementsAre;

constexpr const char* MANIFEST = "http://127.0.0.1:1/manifest.json";
constexpr const char* INSTALLER = "http://127.0.0.1:1/Setup-59.exe";
constexpr const char* FAILED_HEAD = "window.appUpdateFailed && window.appUpdateFailed(";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Build 58 installed, a window to announce in, the manifest at MANIFEST.
struct Installed58 {
  Installed58() {
    fs::create_directories(dir / "ui");
    std::ofstream(dir / "ui" / "version.txt") << "58";
    parts.window = window;
    parts.updater->update_manifest_url = MANIFEST;
    parts.updater->update_temp_dir = dir / "tmp";
    fs::create_directories(dir / "tmp");
  }
  // One check that finds build 59 at INSTALLER; later requests go to `installer`.
  void announce(FakeHttp::Handler installer) {
    parts.http->set_handler([installer](const HttpRequest& req) {
      if (req.url == MANIFEST)
        return HttpResponse{200, "OK",
                            R"({"versionCode": 59, "url": ")" + std::string(INSTALLER) + "\"}"};
      return installer(req);
    });
    parts.updater->_check_update_once();
    ASSERT_EQ(parts.updater->update_url(), std::string(INSTALLER));
  }
  std::vector<HttpRequest> installer_requests() const {
    std::vector<HttpRequest> out;
    for (const auto& r : parts.http->requests())
      if (r.url == INSTALLER) out.push_back(r);
    return out;
  }
  std::vector<std::string> failures_pushed() const {
    std::vector<std::string> out;
    for (const auto& s : window->scripts())
      if (s.rfind(FAILED_HEAD, 0) == 0)
        out.push_back(Json::parse(
            s.substr(std::strlen(FAILED_HEAD), s.size() - std::strlen(FAILED_HEAD) - 1)));
    return out;
  }

  test::TempDir dir;
  std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>();
  test::UpdaterParts parts{dir.path};
};

// The first read 2 s after the start, then one every 20 minutes, each bounded by 15 s and with no
// header of the program's own.
TEST(UpdateTimings, TheManifestIsReadAfterAFirstWaitAndThenEveryPeriod) {
  std::mutex mu;
  std::vector<double> at;
  Installed58 u;
  FakeClock& clock = u.parts.clock;
  u.parts.http->set_handler([&](const HttpRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    at.push_back(clock.now_s());
    return HttpResponse{200, "OK", R"({"versionCode": 58, "url": ""})"};
  });
  const double start = clock.now_s();
  u.parts.updater->_start_update_check();
  ASSERT_TRUE(clock.run_until([&] {
    std::lock_guard<std::mutex> lock(mu);
    return at.size() >= 3;
  }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_THAT(at,
                ElementsAre(DoubleEq(start + 2), DoubleEq(start + 1202), DoubleEq(start + 2402)));
  }
  for (const HttpRequest& r : u.parts.http->requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, MANIFEST);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(r.read_timeout, std::chrono::seconds(15));
  }
}

// Four attempts, each bounded by 120 s and carrying only the User-Agent, with the clock's pauses
// of 0.6 s times the attempt's number after each, the fourth too; then the failure reaches the
// page and the program runs on.
TEST(UpdateTimings, FailedDownloadAttemptsPauseOnTheClock) {
  Installed58 u;
  u.announce([](const HttpRequest&) -> HttpResponse { throw HttpError("Connection refused"); });
  ASSERT_EQ(u.parts.updater->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(u.parts.clock.run_until([&] { return !u.failures_pushed().empty(); }));
  EXPECT_THAT(u.parts.clock.pauses(),
              ElementsAre(DoubleEq(0.6), DoubleEq(1.2), DoubleEq(1.8), DoubleEq(2.4)));
  const auto requests = u.installer_requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const HttpRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers, (Headers{{"User-Agent", "Quorvik"}}));
    EXPECT_EQ(r.connect_timeout, std::chrono::seconds(120));
    EXPECT_EQ(r.read_timeout, std::chrono::seconds(120));
  }
  EXPECT_EQ(u.failures_pushed(), std::vector<std::string>{"Connection refused"});
  EXPECT_EQ(u.parts.quits.load(), 0);
}

// The program is ended only for an installer that was scheduled, and only once.
TEST(UpdateTimings, OnlyAScheduledInstallerEndsTheProgram) {
  struct Case {
    const char* what;
    SignatureCheck signature;
    const char* refusal;  // the launcher's answer to whether it can run the file
    const char* failure;  // nullptr: scheduled
  } cases[] = {
      {"signed by the publisher", {true, TOVALEN_UPDATE_PUBLISHER, ""}, "", nullptr},
      {"signed by another",
       {true, "Other Publisher", ""},
       "",
       "installer signature check failed: signed by \"Other Publisher\", not by "
       "\"" TOVALEN_UPDATE_PUBLISHER "\""},
      {"not runnable here",
       {true, TOVALEN_UPDATE_PUBLISHER, ""},
       "it is a Windows program",
       "it is a Windows program"},
  };
  const std::string body(1000000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed58 u;
    u.parts.signing->answer(c.signature);
    u.parts.launcher->refuse(c.refusal);
    u.announce([&body](const HttpRequest&) { return HttpResponse{200, "OK", body}; });
    ASSERT_EQ(u.parts.updater->do_update(), (Json{{"ok", true}}));
    ASSERT_TRUE(
        test::eventually([&] { return u.parts.quits.load() > 0 || !u.failures_pushed().empty(); }));
    if (c.failure) {
      EXPECT_EQ(u.failures_pushed(), std::vector<std::string>{c.failure});
      EXPECT_TRUE(u.parts.launcher->starts().empty());
      EXPECT_EQ(u.parts.quits.load(), 0);
    } else {
      EXPECT_TRUE(u.failures_pushed().empty());
      ASSERT_EQ(u.parts.launcher->starts().size(), 1u);
      EXPECT_EQ(u.parts.launcher->starts()[0].delay, std::chrono::seconds(4));
      EXPECT_EQ(u.parts.signing->paths(),
                std::vector<std::string>{u.parts.launcher->starts()[0].program});
      u.parts.updater.reset();  // the installer thread has ended: nothing can quit again
      EXPECT_EQ(u.parts.quits.load(), 1);
    }
  }
}

// A check waiting for its next period ends as soon as the Updater goes: nothing moves the clock,
// so a wait that was not ended would last its whole period.
TEST(UpdateTimings, TheUpdatersEndEndsTheCheckWait) {
  Installed58 u;
  u.parts.http->answer_json(R"({"versionCode": 58, "url": ""})");
  u.parts.updater->_start_update_check();
  ASSERT_TRUE(u.parts.clock.run_until([&] { return !u.parts.http->requests().empty(); }));
  const double at = u.parts.clock.now_s();
  u.parts.updater.reset();
  EXPECT_EQ(u.parts.clock.now_s(), at);
  EXPECT_EQ(u.parts.http->requests().size(), 1u);
}

}  // namespace
}  // namespace tovalen
