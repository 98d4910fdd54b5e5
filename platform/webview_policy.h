#pragma once
// What the main window may show, decided once for every web-view backend: the window shows only
// the page it was opened on, and only that page reaches the bridge. Backends translate their
// engine's events into these calls and carry out the answers; they decide nothing themselves.
#include <optional>
#include <string>

namespace tovalen {

// The address a backend opens its page on: a file:// URI of the page's full path (POSIX, or a
// Windows drive path), each byte outside the unreserved characters and '/' percent-encoded, so
// that the engine's URL parser keeps it byte for byte and the page's URI can be compared
// exactly. Throws std::invalid_argument for a path that is not absolute.
std::string page_uri(const std::string& path);

// The same document as the page: equal once the fragments are dropped.
bool is_page(const std::string& page, const std::string& uri);

// An address the system's browser may be given: http or https.
bool is_web_link(const std::string& uri);

// Where a navigation would put its document.
enum class NavigationTarget { main_frame, sub_frame, new_window };

struct NavigationRequest {
  std::string uri;
  NavigationTarget target = NavigationTarget::main_frame;
  bool user_clicked = false;  // a link the user clicked, not a script
};

enum class NavigationDecision { allow, refuse, open_in_browser };

// The main frame may load the page again (a reload, a fragment change); nothing else is
// loaded, no frame and no window is made. A web link the user clicked goes to the browser.
NavigationDecision decide_navigation(const std::string& page, const NavigationRequest& request);

// A bridge call runs only when it comes from the main frame showing the page.
bool bridge_call_allowed(const std::string& page, const std::string& caller_uri,
                         bool from_main_frame);

// The address as the log shows it: without its query and fragment, which may carry secrets.
std::string uri_for_log(const std::string& uri);

// The web inspector and the context menu's reload and inspect entries: never in a packaged
// build; in a development build only when asked for (`env_value` is the variable's value, or
// nothing when unset).
bool developer_tools_enabled(bool packaged, const std::optional<std::string>& env_value);

}  // namespace tovalen
