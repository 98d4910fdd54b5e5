#include "backend/request_policy.h"

namespace tovalen::backend {

namespace {

constexpr std::string_view LOOPBACK = "127.0.0.1";
constexpr std::string_view JSON_TYPE = "application/json";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 127.0.0.1, with our port or none.
bool host_ok(std::string_view host, std::uint16_t port) {
  host = trimmed(host);
  if (host == LOOPBACK) return true;
  return host.size() > LOOPBACK.size() && host.substr(0, LOOPBACK.size()) == LOOPBACK &&
         host[LOOPBACK.size()] == ':' && host.substr(LOOPBACK.size() + 1) == std::to_string(port);
}

// The media type without parameters ("application/json; charset=utf-8" is JSON).
bool is_json(std::string_view content_type) {
  return iequals(trimmed(content_type.substr(0, content_type.find(';'))), JSON_TYPE);
}

bool carries_body(std::string_view method) {
  return method != "GET" && method != "HEAD";
}

}  // namespace

PolicyVerdict check_request_policy(const RequestHeads& r, std::uint16_t port) {
  if (r.origin) return {403, "requests from web pages are refused"};
  if (!r.host || !host_ok(*r.host, port)) return {403, "only 127.0.0.1 is served"};
  if (carries_body(r.method) && (!r.content_type || !is_json(*r.content_type)))
    return {415, "the body must be application/json"};
  return {};
}

}  // namespace tovalen::backend
