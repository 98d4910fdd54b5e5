#include "account/account_call.h"

#include <exception>

#include "platform/http_client.h"

namespace tovalen {

namespace {

Json failure(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

// Only an object can be read as a result record; any other JSON counts as no JSON.
Json parsed_object(const std::string& body) {
  Json j = parse_json(body);
  if (j.is_discarded() || !j.is_object()) return Json();
  return j;
}

}  // namespace

AccountResult account_call(HttpClient& http, const std::string& url, const std::string& action,
                           const Json& fields, std::chrono::milliseconds timeout) {
  try {
    Json body = Json::object();
    body["action"] = action;
    for (const auto& [key, value] : fields.items()) body[key] = value;

    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json_text(body);
    req.connect_timeout = timeout;
    req.read_timeout = timeout;
    HttpResponse res = http.request(req);

    if (res.status >= 200 && res.status < 300) {
      // A body that is no JSON fails with the parser's message, like any other failure.
      Json answer = parse_json_or_throw(res.body);
      if (!answer.is_object())
        return {failure("the answer is not a JSON object"), false, res.status};
      return {answer, true, res.status};
    }
    Json answer = parsed_object(res.body);
    if (answer.is_null())
      return {failure("server " + std::to_string(res.status)), false, res.status};
    return {answer, true, res.status};
  } catch (const std::exception& e) {
    return {failure(e.what()), false};
  } catch (...) {
    return {failure("unknown failure"), false};
  }
}

}  // namespace tovalen
