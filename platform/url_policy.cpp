#include "platform/url_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace tovalen {

namespace {

constexpr std::string_view SCHEME_END = "://";
constexpr const char* ALLOWED = "only https addresses are fetched, and http ones on this computer";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme in lower case; empty when the address has none.
std::string scheme_of(const std::string& url) {
  const auto end = url.find(SCHEME_END);
  if (end == std::string::npos || end == 0) return "";
  const std::string_view s(url.data(), end);
  const bool plain =
      std::isalpha(static_cast<unsigned char>(s[0])) && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  return plain ? lower(s) : "";
}

// scheme://authority, the authority ending at the first "/", "?" or "#".
std::string_view authority_of(const std::string& url) {
  const auto start = url.find(SCHEME_END) + SCHEME_END.size();
  const auto end = url.find_first_of("/?#", start);
  return std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
}

// The host without user information or port, IPv6 literals without their brackets.
std::string host_of(const std::string& url) {
  std::string_view a = authority_of(url);
  const auto at = a.rfind('@');
  if (at != std::string_view::npos) a.remove_prefix(at + 1);
  if (!a.empty() && a[0] == '[') {
    const auto close = a.find(']');
    return close == std::string_view::npos ? "" : lower(a.substr(1, close - 1));
  }
  return lower(a.substr(0, a.find(':')));
}

// 127.x.y.z written out in four decimal parts.
bool is_loopback_ipv4(const std::string& host) {
  int parts = 0;
  std::size_t pos = 0;
  bool first_is_127 = false;
  while (pos <= host.size()) {
    const auto dot = std::min(host.find('.', pos), host.size());
    const std::string part = host.substr(pos, dot - pos);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::atoi(part.c_str()) > 255)
      return false;
    if (parts == 0) first_is_127 = part == "127";
    ++parts;
    pos = dot + 1;
  }
  return parts == 4 && first_is_127;
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || is_loopback_ipv4(host);
}

}  // namespace

std::string url_refusal(const std::string& url) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return std::string("not an address: ") + ALLOWED;
  if (host_of(url).empty()) return "an address without a host";
  if (scheme == "https") return "";
  if (scheme == "http" && is_loopback_host(host_of(url))) return "";
  if (scheme == "http") return std::string("http to another computer: ") + ALLOWED;
  return scheme + ": " + ALLOWED;
}

bool follows_redirect(const std::string& method, long status) {
  const bool safe = method == "GET" || method == "HEAD";
  return safe &&
         (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  if (location.empty() || scheme_of(from).empty()) return std::nullopt;
  if (!scheme_of(location).empty()) return location;
  const std::string origin = scheme_of(from) + "://" + std::string(authority_of(from));
  // Scheme-relative: another host under the same scheme.
  if (location.rfind("//", 0) == 0) return scheme_of(from) + ":" + location;
  if (location[0] == '/') return origin + location;
  // Relative to the folder of the address's path.
  std::string path = from.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  if (location[0] == '?' || location[0] == '#') return origin + path + location;
  return origin + folder + location;
}

std::string redirect_refusal(const std::string& from, const std::string& to) {
  std::string why = url_refusal(to);
  if (!why.empty()) return "a redirect to " + why;
  if (scheme_of(from) == "https" && scheme_of(to) != "https")
    return "a redirect from https to http";
  return "";
}

HttpResponse fetch_following_redirects(const HttpRequest& req, const FetchOnce& fetch) {
  std::string url = req.url;
  for (int redirects = 0;; ++redirects) {
    if (const std::string why = url_refusal(url); !why.empty()) throw HttpError(why);
    std::string location;
    HttpResponse res = fetch(url, location);
    if (!follows_redirect(req.method, res.status)) return res;
    const auto next = redirect_target(url, location);
    if (!next) return res;
    if (redirects == MAX_REDIRECTS)
      throw HttpError("more than " + std::to_string(MAX_REDIRECTS) + " redirects");
    if (const std::string why = redirect_refusal(url, *next); !why.empty()) throw HttpError(why);
    url = *next;
  }
}

}  // namespace tovalen
