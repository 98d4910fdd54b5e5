#pragma once
// One request to the account service and its result record.
#include <chrono>
#include <string>

#include "base/json_text.h"

namespace tovalen {

class HttpClient;

inline constexpr const char* ACCOUNT_PATH = "/.netlify/functions/account";

struct AccountResult {
  Json record;            // always an object with `ok`
  bool answered = false;  // the service's own answer, not one standing for a failure to get it
  long status = 0;        // the HTTP status of the answer; 0 when none came
};

// The body is `action` first, then `fields` (an object) in their order, values as given.
// Never throws: a failure becomes {"ok":false,"error":...} with answered false.
AccountResult account_call(HttpClient& http, const std::string& url, const std::string& action,
                           const Json& fields, std::chrono::milliseconds timeout);

}  // namespace tovalen
