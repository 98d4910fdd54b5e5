#pragma once
// An HTTP client that gives every request the one answer the fuzz input made. Unlike the
// recording fake it keeps nothing, so memory stays flat from one input to the next (growth
// would make libFuzzer hunt for leaks after every input).
#include <string>

#include "platform/http_client.h"

namespace tovalen {

class AnswerHttp final : public HttpClient {
 public:
  HttpResponse request(const HttpRequest&) override { return answer; }
  HttpResponse answer{200, "OK", "{}"};
};

}  // namespace tovalen
