// The real program keeps to its own page: a page beside it that sends itself elsewhere and
// opens a window stays where it is (a local test server sees no request) and its bridge still
// answers, which the X server sees as the window's new height.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/desktop/support/counting_server.h"
#include "tests/desktop/support/app_program.h"

namespace tovalen::apptest {
namespace {

TEST(ProgramPagePolicy, ScriptNavigationLeavesThePageShowingAndTheBridgeAnswering) {
  CountingServer server;
  test::TempDir ui;
  std::ofstream(ui / "index.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n"
         "<script src=\"page.js\"></script></body></html>\n";
  std::ofstream(ui / "page.js") << "window.appStatus = function () {};\n"
                                   "window.appLast = function () {};\n"
                                   "window.appRefresh = function () {};\n"
                                   "var web = '"
                                << server.base()
                                << "';\n"
                                   "location.href = web + '/away';\n"
                                   "window.open(web + '/opened');\n"
                                   "setTimeout(function () { window.tovalen.fit_height(700); });\n";
  ProgramDir dir(ui.path);
  Program app(dir, "policy");
  XView x;
  std::optional<Window> w;
  ASSERT_TRUE(eventually([&] { return (w = x.the_visible_window(app.pid())).has_value(); }))
      << app.output();
  const auto logged = [&](const std::string& line) {
    const auto lines = log_messages(read_text(dir.log()));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(eventually([&] { return logged("navigation refused: " + server.base() + "/away"); }))
      << read_text(dir.log());
  EXPECT_TRUE(eventually([&] { return x.size(*w) == XView::Size{560, 752}; }));
  EXPECT_EQ(x.visible_windows(app.pid()).size(), 1u);
  EXPECT_EQ(server.requests(), 0);
  app.stop();
  EXPECT_TRUE(eventually([&] { return processes_marked(dir.marker()).empty(); }));
  for (pid_t p : processes_marked(dir.marker())) ::kill(p, SIGKILL);
}

}  // namespace
}  // namespace tovalen::apptest
