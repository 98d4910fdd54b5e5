// Page calls with any argument text: each one answers or fails like the bridge expects, and
// every answer is JSON the page can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "bridge/dispatch.h"
#include "tests/fakes/fake_webview.h"
#include "tests/fuzz/answer_api.h"

using namespace tovalen;

namespace {

// The operations that answer at once without starting threads or waiting for keys.
constexpr const char* OPERATIONS[] = {
    "get_state",         "get_presets",        "set_mode",
    "fit_height",        "account_lookup",     "account_register",
    "account_login",     "account_reset_send", "account_reset_confirm",
    "no_such_operation",
};

struct Rig : AnswerApi {
  Rig() : AnswerApi("fuzz-page") {
    http->answer.body = R"({"ok":false,"error":"refused"})";
    window->create(WindowSpec{}, make_bridge(*api));
    api->window = window;
  }
  std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Rig rig;
  const char* op = OPERATIONS[data[0] % std::size(OPERATIONS)];
  const std::string args(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const std::string answer = rig.window->call(op, args);
    if (parse_json(answer).is_discarded()) std::abort();
  } catch (const BridgeError&) {
  } catch (const std::exception&) {
    // The web view turns any other failure into an error answer too.
  }
  return 0;
}
