#include "platform/webview_policy.h"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace tovalen {

namespace {

std::string without_fragment(const std::string& uri) {
  return uri.substr(0, uri.find('#'));
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The path with "." and ".." segments resolved and empty segments dropped, as a URL parser
// would resolve them; a trailing '/' is kept.
std::string resolved(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t at = 1;  // past the leading '/'
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(at, end - at);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    at = end + 1;
  }
  std::string out;
  for (const auto& seg : segments) out += "/" + seg;
  const bool dir_end = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
  return out.empty() || dir_end ? out + "/" : out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string page_uri(const std::string& path) {
  std::string p = path;
  std::string out = "file://";
  const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                     p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  if (drive) {
    for (char& c : p)
      if (c == '\\') c = '/';
    out += '/';
    out += p.substr(0, 2);
    p.erase(0, 2);

  } else if (p.empty() || p[0] != '/' || (p.size() > 1 && p[1] == '/')) {
    throw std::invalid_argument("not an absolute page path: " + path);
  }
  static const char* const HEX = "0123456789ABCDEF";
  for (unsigned char c : resolved(p)) {
    if (unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

bool is_page(const std::string& page, const std::string& uri) {
  return !page.empty() && without_fragment(page) == without_fragment(uri);
}

bool is_web_link(const std::string& uri) {
  const std::string head = lower(uri.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

NavigationDecision decide_navigation(const std::string& page, const NavigationRequest& request) {
  if (request.target == NavigationTarget::main_frame && is_page(page, request.uri))
    return NavigationDecision::allow;
  if (request.user_clicked && request.target != NavigationTarget::sub_frame &&
      is_web_link(request.uri))
    return NavigationDecision::open_in_browser;
  return NavigationDecision::refuse;
}

bool bridge_call_allowed(const std::string& page, const std::string& caller_uri,
                         bool from_main_frame) {
  return from_main_frame && is_page(page, caller_uri);
}

std::string uri_for_log(const std::string& uri) {
  return uri.substr(0, uri.find_first_of("?#"));
}

bool developer_tools_enabled(bool packaged, const std::optional<std::string>& env_value) {
  return !packaged && env_value == "1";
}

}  // namespace tovalen
