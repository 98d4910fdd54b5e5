// HttpClient on libcurl: one easy handle per request, driven through a multi handle so that
// each wait for data is bounded to the millisecond, not to curl's one-second low-speed check.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/http_client.h"
#include "platform/url_policy.h"

namespace tovalen {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int POLL_SLICE_MS = 50;  // longest single wait inside one transfer

struct Transfer {
  HttpResponse res;
  std::size_t max_body = 0;
  bool too_large = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t moved = -1;  // bytes up plus down at the last progress call
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->max_body > 0 && size * n > t->max_body - t->res.body.size()) {
    t->too_large = true;
    return 0;  // curl ends the transfer
  }
  t->res.body.append(data, size * n);
  t->last_activity = Clock::now();
  return size * n;
}

// "HTTP/1.1 404 Not Found" → 404, "Not Found". A later status line (after 100 Continue or an
// interim answer) replaces an earlier one.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    auto sp1 = line.find(' ');
    if (sp1 != std::string::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      t->res.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    }
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

bool contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The failure's text: curl's detail (or its generic text), made to carry the word that tells
// the caller's retry rule what kind of failure it was.
std::string failure_text(CURLcode rc, const char* errbuf, long os_errno) {
  std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // curl says "Couldn't connect to server"; the system's word ("Connection refused") is clearer,
  // and leads, since logs keep only the start of the text.
  if ((rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) &&
      os_errno != 0) {
    std::string why = std::strerror(static_cast<int>(os_errno));
    if (!contains(detail, why.c_str())) detail = why + " (" + detail + ")";
  }
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return contains(detail, "timed out") ? detail : "Operation timed out: " + detail;
    case CURLE_GOT_NOTHING:
      return "Connection closed: empty reply from server";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return contains(detail, "Connection") || contains(lower(detail), "reset")
                 ? detail
                 : "Connection failed: " + detail;
    default:
      break;
  }
  if (is_tls_error(rc) && !contains(lower(detail), "ssl")) return "SSL error: " + detail;
  return detail;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  HttpResponse request(const HttpRequest& req) override {
    return fetch_following_redirects(req, [&](const std::string& url, std::string& location) {
      return fetch(req, url, location);
    });
  }

 private:
  // One transfer to `url`, following no redirect; `location` receives the absolute address a
  // redirect names.
  HttpResponse fetch(const HttpRequest& req, const std::string& url, std::string& location) {
    CURL* h = curl_easy_init();
    CURLM* m = curl_multi_init();
    if (!h || !m) {
      if (h) curl_easy_cleanup(h);
      if (m) curl_multi_cleanup(m);
      throw HttpError("HTTP client: cannot create a transfer");
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue pause before the body

    Transfer t;
    t.max_body = req.max_body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A second guard behind the address check: curl itself speaks nothing else.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.1 keeps the reason phrase of the status line, which error texts name.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    if (req.max_body > 0)  // refused before the body when the length is announced
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_multi_add_handle(m, h);

    // The connect phase (TCP and TLS) is bounded by curl's connect time-out; from then on each
    // stretch without a byte moving is bounded by read_timeout.
    const bool tls_url = lower(url).rfind("https://", 0) == 0;
    bool connected = false;
    const auto started = Clock::now();
    bool stalled = false;
    int running = 1;
    while (running) {
      curl_multi_perform(m, &running);
      if (!running) break;
      if (!connected) {
        // A loopback connect can take under a microsecond and read as 0, hence the other marks:
        // the request handed over, a byte moved, or the connect time-out passed (curl would
        // have failed the connect by then).
        curl_off_t at = 0, pre = 0;
        curl_easy_getinfo(h, tls_url ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre);
        if (at > 0 || pre > 0 || t.moved > 0 || Clock::now() - started > req.connect_timeout) {
          connected = true;
          t.last_activity = Clock::now();
        }
      }
      auto now = Clock::now();
      int wait_ms = POLL_SLICE_MS;
      if (connected) {
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
        if (idle >= req.read_timeout) {
          stalled = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, (req.read_timeout - idle).count()));
      }
      curl_multi_poll(m, nullptr, 0, std::max(wait_ms, 1), nullptr);
    }

    CURLcode rc = CURLE_OK;
    if (!stalled) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      location = redirect;
    std::string err = rc == CURLE_OK ? "" : failure_text(rc, errbuf, os_errno);
    curl_multi_remove_handle(m, h);
    curl_easy_cleanup(h);
    curl_multi_cleanup(m);
    curl_slist_free_all(headers);

    if (stalled)
      throw HttpError("Operation timed out after " + std::to_string(req.read_timeout.count()) +
                      " milliseconds with no data received");
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw HttpError("response body larger than " + std::to_string(req.max_body) + " bytes");
    if (rc != CURLE_OK) throw HttpError(err);
    t.res.status = status;
    return std::move(t.res);
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  return std::make_shared<CurlHttpClient>();
}

}  // namespace tovalen
