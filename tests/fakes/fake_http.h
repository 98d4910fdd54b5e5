#pragma once
// An HTTP client answering from a handler the test sets; every request is kept.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace tovalen {

class FakeHttp : public HttpClient {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Answers every request with 200 and this body.
  void answer_json(std::string body) {
    set_handler([body](const HttpRequest&) { return HttpResponse{200, "OK", body}; });
  }
  // Every request fails like a transport failure with this text.
  void fail_with(std::string text) {
    set_handler([text](const HttpRequest&) -> HttpResponse { throw HttpError(text); });
  }
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  HttpResponse request(const HttpRequest& req) override {
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      h = handler_;
    }
    if (!h) throw HttpError("Connection refused");
    return h(req);
  }

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

}  // namespace tovalen
