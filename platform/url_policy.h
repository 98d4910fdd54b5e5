#pragma once
// Which addresses the HTTP clients fetch, and where they follow a redirect: https anywhere, http
// only to this computer (the local backend), at most MAX_REDIRECTS redirects of a GET or HEAD,
// never from https down to http. Both platforms' clients follow redirects themselves so that
// every hop is checked here.
#include <functional>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace tovalen {

inline constexpr int MAX_REDIRECTS = 5;

// Empty when a request may go to `url`; otherwise why not (naming the scheme, not the address).
std::string url_refusal(const std::string& url);

// Whether an answer with this status and method is a redirect the client follows.
bool follows_redirect(const std::string& method, long status);

// The absolute address a Location header names, resolved against the address it came from;
// nothing when it names none.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location);

// Empty when the redirect from `from` to `to` may be followed (the target passes url_refusal
// and keeps https); otherwise why not.
std::string redirect_refusal(const std::string& from, const std::string& to);

// One transfer to an address, following no redirect; sets `location` to the Location header of
// the answer (absolute or relative), or leaves it empty.
using FetchOnce = std::function<HttpResponse(const std::string& url, std::string& location)>;

// `req` through `fetch`, every address checked and redirects followed by the rules above; a
// refused address or one redirect too many throws HttpError.
HttpResponse fetch_following_redirects(const HttpRequest& req, const FetchOnce& fetch);

}  // namespace tovalen
