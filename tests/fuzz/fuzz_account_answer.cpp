// Whatever the account service answers, with any status: the client makes a result record of
// it, and that record can be handed to the page.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/account_call.h"
#include "base/json_text.h"
#include "tests/fuzz/answer_api.h"

using namespace tovalen;

namespace {
constexpr int STATUSES[] = {200, 201, 299, 400, 401, 404, 429, 500, 502};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static AnswerHttp http;
  const int status = STATUSES[data[0] % std::size(STATUSES)];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  http.answer = HttpResponse{status, "", body};
  const AccountResult r = account_call(http, "http://127.0.0.1:9/account", "login",
                                       Json{{"email", "a@b.c"}}, std::chrono::milliseconds(1));
  // An answer that is an object reaches the page as the service gave it; no answer becomes
  // ok false with the failure's text.
  if (!r.record.is_object()) std::abort();
  if (!r.answered &&
      (r.record.value("ok", true) || !r.record.contains("error") || !r.record["error"].is_string()))
    std::abort();
  const std::string page = json_text(r.record);
  if (parse_json(page).is_discarded()) std::abort();
  return 0;
}
