// HttpClient on WinHTTP: certificates checked against the Windows trust store, one session for
// the client, one connection and request handle per request, each phase bounded.
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>

#include "base/utf16.h"
#include "platform/http_client.h"
#include "platform/url_policy.h"
#include "platform/win32/winhttp_errors.h"
#include "platform/win32/winhttp_url.h"

namespace tovalen {

namespace {

const wchar_t* const USER_AGENT = L"Tovalen";

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

[[noreturn]] void fail() {
  throw HttpError(winhttp_error_text(::GetLastError()));
}

int ms_of(std::chrono::milliseconds d) {
  return d.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(d.count());
}

WinHttpTarget crack(const std::string& url) {
  auto t = crack_http_url(url);
  if (!t) throw HttpError("URL malformed or not http(s): " + url);
  return *t;
}

std::wstring header_block(const HttpRequest& req) {
  std::string text;
  for (const auto& [name, value] : req.headers) text += name + ": " + value + "\r\n";
  return utf16_of_utf8(text);
}

// A header of the answer as UTF-8; empty when it has none.
std::string header_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  try {
    return utf8_of_utf16(text);
  } catch (...) {
    return {};
  }
}

class WinHttpClient final : public HttpClient {
 public:
  HttpResponse request(const HttpRequest& req) override {
    return fetch_following_redirects(req, [&](const std::string& url, std::string& location) {
      return fetch(req, url, location);
    });
  }

 private:
  // One request to `url`, following no redirect (WinHTTP's own would skip our address rules);
  // `location` receives the answer's Location header.
  HttpResponse fetch(const HttpRequest& req, const std::string& url, std::string& location) {
    const WinHttpTarget t = crack(url);
    HINTERNET session = this->session();
    Handle connection(::WinHttpConnect(session, t.host.c_str(), t.port, 0));
    if (!connection) fail();
    const std::wstring method = utf16_of_utf8(req.method);
    Handle request(::WinHttpOpenRequest(connection.get(), method.c_str(), t.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        t.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) fail();

    // Name look-up and connect share the connect limit; every later wait (sending, the answer's
    // headers, each read of its body) has the read limit. Wine takes the answer's limit only
    // from the option, Windows from either.
    const int connect_ms = ms_of(req.connect_timeout), read_ms = ms_of(req.read_timeout);
    if (!::WinHttpSetTimeouts(request.get(), connect_ms, connect_ms, read_ms, read_ms)) fail();
    DWORD answer_ms = static_cast<DWORD>(read_ms);
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_ms,
                            sizeof answer_ms))
      fail();
    // Redirects are followed above, as on the other platforms, and no cookies are kept.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    const std::wstring headers = header_block(req);
    const bool has_body = req.method != "GET" && req.method != "HEAD";
    const DWORD body_size = has_body ? static_cast<DWORD>(req.body.size()) : 0;
    if (!::WinHttpSendRequest(
            request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()),
            body_size ? const_cast<char*>(req.body.data()) : nullptr, body_size, body_size, 0))
      fail();
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) fail();

    HttpResponse res;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
      fail();
    res.status = static_cast<long>(status);
    res.reason = header_text(request.get(), WINHTTP_QUERY_STATUS_TEXT);
    location = header_text(request.get(), WINHTTP_QUERY_LOCATION);
    if (req.method == "HEAD") return res;
    for (;;) {
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request.get(), &available)) fail();
      if (available == 0) break;
      const std::size_t at = res.body.size();
      // The caller's bound on what it takes (an installer, a manifest): the answer ends here.
      if (req.max_body > 0 && available > req.max_body - at)
        throw HttpError("response body larger than " + std::to_string(req.max_body) + " bytes");
      res.body.resize(at + available);
      DWORD got = 0;
      if (!::WinHttpReadData(request.get(), res.body.data() + at, available, &got)) fail();
      res.body.resize(at + got);
      if (got == 0) break;
    }
    return res;
  }

  // One session for every request; WinHTTP handles may be used from any thread.
  HINTERNET session() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!session_) {
      HINTERNET s = ::WinHttpOpen(USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!s) fail();
      session_ = std::make_unique<Handle>(s);
    }
    return session_->get();
  }

  std::mutex mu_;
  std::unique_ptr<Handle> session_;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  return std::make_shared<WinHttpClient>();
}

}  // namespace tovalen
