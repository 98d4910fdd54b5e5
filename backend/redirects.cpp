#include "backend/redirects.h"

#include <charconv>
#include <string>
#include <string_view>

namespace tovalen::backend {

namespace {

constexpr std::string_view HOPS = "hops/";
constexpr std::string_view TO = "to/";
constexpr int MAX_HOPS = 100;

ServerResponse not_found() {
  return ServerResponse{404, "text/plain", "not found"};
}

ServerResponse redirect(int status, std::string location) {
  ServerResponse r{status, "text/plain", "moved"};
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// A whole decimal number in [lo, hi] and what follows it.
bool leading_number(std::string_view s, int lo, int hi, int& n, std::string_view& rest) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data() || n < lo || n > hi) return false;
  rest = s.substr(static_cast<std::size_t>(end - s.data()));
  return true;
}

ServerResponse answer(const ServerRequest& req) {
  std::string_view path(req.target);
  path.remove_prefix(std::string_view(REDIRECT_PREFIX).size());
  int n = 0;
  std::string_view rest;
  if (path.substr(0, HOPS.size()) == HOPS) {
    if (!leading_number(path.substr(HOPS.size()), 0, MAX_HOPS, n, rest) || rest.empty() ||
        rest[0] != '/')
      return not_found();
    if (n == 0) return redirect(302, std::string(rest));
    return redirect(302, std::string(REDIRECT_PREFIX) + std::string(HOPS) + std::to_string(n - 1) +
                             std::string(rest));
  }
  if (path.substr(0, TO.size()) == TO) {
    if (!leading_number(path.substr(TO.size()), 300, 399, n, rest) || rest.empty() ||
        rest[0] != '?')
      return not_found();
    return redirect(n, std::string(rest.substr(1)));
  }
  return not_found();
}

}  // namespace

void attach_redirects(HttpServer& server) {
  server.route_prefix("GET", REDIRECT_PREFIX, answer, Run::Inline);
}

}  // namespace tovalen::backend
