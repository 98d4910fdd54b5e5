#pragma once
// An HTTP client that gives every request the one answer the fuzz input made, and an Api on it.
// Unlike the recording fake it keeps nothing, so memory stays flat from one input to the next
// (growth would make libFuzzer hunt for leaks after every input).
#include <filesystem>
#include <memory>
#include <string>

#include "app/api.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/support/temp_dir.h"

namespace tovalen {

class AnswerHttp final : public HttpClient {
 public:
  HttpResponse request(const HttpRequest&) override { return answer; }
  HttpResponse answer{200, "OK", "{}"};
};

// An Api over fakes in a folder of its own, whose services answer through `http`.
struct AnswerApi {
  explicit AnswerApi(const std::string& tag) : dir(test::fresh_dir(tag)) {
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [h = http] { return h; };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
  }
  std::filesystem::path dir;
  std::shared_ptr<AnswerHttp> http = std::make_shared<AnswerHttp>();
  std::unique_ptr<Api> api;
};

}  // namespace tovalen
