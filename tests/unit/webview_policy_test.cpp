// What the main window may load, and whom the bridge answers.
#include "platform/webview_policy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovalen {
namespace {

const std::string PAGE = "file:///opt/tovalen/ui/index.html";

TEST(WebviewPolicy, PageUriKeepsEveryByteOfThePathUnambiguous) {
  struct Case {
    std::string path, uri;
  };
  const std::vector<Case> cases = {
      {"/opt/tovalen/ui/index.html", PAGE},
      {"/home/a b/ui/index.html", "file:///home/a%20b/ui/index.html"},
      // Characters a URL would read as query, fragment or escape stay part of the path.
      {"/t/a?b#c%d/index.html", "file:///t/a%3Fb%23c%25d/index.html"},
      {"/t/x;y=z&w!/i.html", "file:///t/x%3By%3Dz%26w%21/i.html"},
      {"/t/\u05d0/i.html", "file:///t/%D7%90/i.html"},
      {"/t/~me/_-./i.html", "file:///t/~me/_-./i.html"},
      {"C:\\Program Files\\Tovalen\\ui\\index.html",
       "file:///C:/Program%20Files/Tovalen/ui/index.html"},
      {"d:/apps/ui/index.html", "file:///d:/apps/ui/index.html"},
      // Dot segments and doubled slashes, resolved as the engine would resolve them.
      {"/opt/bin/../tovalen/./ui//index.html", PAGE},
      {"/../opt/tovalen/ui/index.html", PAGE},
      {"C:\\a\\..\\ui\\index.html", "file:///C:/ui/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_uri(c.path), c.uri) << c.path;
  for (const std::string bad :
       {"", "ui/index.html", "C:ui\\index.html", "//host/share/i.html", "\\\\host\\share\\i.html"})
    EXPECT_THROW(page_uri(bad), std::invalid_argument) << bad;
}

TEST(WebviewPolicy, NavigationDecisions) {
  using T = NavigationTarget;
  using D = NavigationDecision;
  struct Case {
    std::string uri;
    T target;
    bool clicked;
    D want;
  };
  const std::vector<Case> cases = {
      // The page itself, again or at a fragment.
      {PAGE, T::main_frame, false, D::allow},
      {PAGE + "#signed-in", T::main_frame, false, D::allow},
      {PAGE + "#x", T::main_frame, true, D::allow},
      // Another local file, the same file with a query, a sibling folder.
      {"file:///opt/tovalen/ui/other.html", T::main_frame, false, D::refuse},
      {PAGE + "?x=1", T::main_frame, false, D::refuse},
      {"file:///opt/tovalen/ui/index.html/", T::main_frame, false, D::refuse},
      {"file:///opt/tovalen/UI/index.html", T::main_frame, false, D::refuse},
      {"file:///etc/passwd", T::main_frame, true, D::refuse},
      // The web: refused from script, to the browser when the user clicked it.
      {"http://127.0.0.1:8080/", T::main_frame, false, D::refuse},
      {"http://127.0.0.1:8080/", T::main_frame, true, D::open_in_browser},
      {"HTTPS://example.org/a", T::main_frame, true, D::open_in_browser},
      {"https://example.org/a", T::new_window, true, D::open_in_browser},
      {"https://example.org/a", T::new_window, false, D::refuse},
      // Never in a frame, never a new window of ours, never other schemes.
      {PAGE, T::sub_frame, false, D::refuse},
      {"https://example.org/", T::sub_frame, true, D::refuse},
      {PAGE, T::new_window, true, D::refuse},
      {"about:blank", T::main_frame, false, D::refuse},
      {"data:text/html,<script>x</script>", T::main_frame, true, D::refuse},
      {"javascript:alert(1)", T::main_frame, true, D::refuse},
      {"ftp://example.org/", T::main_frame, true, D::refuse},
      {"httpx://example.org/", T::main_frame, true, D::refuse},
      {"", T::main_frame, true, D::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(PAGE, {c.uri, c.target, c.clicked}), c.want)
        << c.uri << " target " << static_cast<int>(c.target) << " clicked " << c.clicked;
  // A window opened on nothing allows nothing.
  EXPECT_EQ(decide_navigation("", {"", T::main_frame, false}), D::refuse);
}

TEST(WebviewPolicy, BridgeAnswersOnlyTheMainFrameShowingThePage) {
  struct Case {
    std::string caller;
    bool main_frame;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {PAGE, true, true},
      {PAGE + "#a", true, true},
      {PAGE, false, false},
      {"file:///opt/tovalen/ui/other.html", true, false},
      {"http://127.0.0.1/", true, false},
      {PAGE + "?", true, false},
      {"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge_call_allowed(PAGE, c.caller, c.main_frame), c.allowed) << c.caller;
  EXPECT_FALSE(bridge_call_allowed("", "", true));
}

TEST(WebviewPolicy, LoggedUriDropsQueryAndFragment) {
  EXPECT_EQ(uri_for_log("http://h/p?token=s#f"), "http://h/p");
  EXPECT_EQ(uri_for_log("file:///a/b#c?d"), "file:///a/b");
  EXPECT_EQ(uri_for_log(PAGE), PAGE);
}

TEST(WebviewPolicy, DeveloperToolsOnlyInDevelopmentBuildsWhenAsked) {
  EXPECT_TRUE(developer_tools_enabled(false, "1"));
  EXPECT_FALSE(developer_tools_enabled(false, std::nullopt));
  EXPECT_FALSE(developer_tools_enabled(false, "0"));
  EXPECT_FALSE(developer_tools_enabled(false, ""));
  EXPECT_FALSE(developer_tools_enabled(true, "1"));
  EXPECT_FALSE(developer_tools_enabled(true, std::nullopt));
}

}  // namespace
}  // namespace tovalen
