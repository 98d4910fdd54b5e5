// WinHTTP under Wine against the local backend's services on Linux (win32_test_peer, started by
// scripts/test-windows, its port in TOVALEN_TEST_PEER_PORT): the transcription and account flows
// of the core run over it (what every platform's client answers is the HTTP client contract,
// tests/contract/http_client_contract.h, run in contract_win_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/api.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "base/log.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "platform/secret_box.h"
#include "platform/system_info.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;

std::string peer() {
  auto port = make_system_info()->env("TOVALEN_TEST_PEER_PORT");
  if (!port || port->empty())
    throw std::runtime_error("the test stage sets TOVALEN_TEST_PEER_PORT");
  return "http://127.0.0.1:" + *port;
}

HttpRequest req(const std::string& url, std::string method = "POST") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"a":1})";
  r.connect_timeout = 2000ms;
  r.read_timeout = 400ms;
  return r;
}

// An Api on the real Win32 facilities, pointed at the peer, logging to its folder.
struct PeerApi {
  PeerApi() {
    api = std::make_unique<Api>(make_platform(), AppPaths{dir.path, dir.path});
    api->site = peer();
    log_open_file((dir / "startup.log").string());
  }
  ~PeerApi() { log_open_file(""); }
  int retry_lines() const {
    std::ifstream in(dir / "startup.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find("transient net error") != std::string::npos;
    return n;
  }
  test::TempDir dir;
  std::unique_ptr<Api> api;
};

// Scripts the transcription service's next answers; the number of requests it has had so far.
std::size_t script(const Json& behaviours) {
  HttpRequest r = req(peer() + "/script/transcribe");
  r.body = json_text(behaviours);
  r.read_timeout = 10s;
  HttpResponse res = make_http_client()->request(r);
  if (res.status != 200) throw std::runtime_error("script refused: " + res.body);
  return Json::parse(res.body)["requests"].get<std::size_t>();
}

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.2 * std::sin(2 * 3.14159265358979 * 440.0 * i / 16000.0));
  return s;
}

TEST(WinHttp, CloudTranscriptionRetriesTransientFailuresOnly) {
  struct Case {
    std::string name;
    Json script;
    std::string text;   // the transcript, or empty when it fails
    std::string error;  // the failure's text contains this
    std::size_t requests;
    int retries;
  };
  const std::vector<Case> cases = {
      {"completed at once",
       Json::array({{{"kind", "completed"}, {"text", "\u05e9\u05dc\u05d5\u05dd"}}}),
       "\u05e9\u05dc\u05d5\u05dd", "", 1, 0},
      {"a job polled to completion",
       Json::array({{{"kind", "job"}, {"polls", 2}, {"text", "done"}}}), "done", "", 3, 0},
      {"a time-out, then success",
       Json::array({{{"kind", "stall"}, {"ms", 3000}, {"text", "too late"}},
                    {{"kind", "completed"}, {"text", "second try"}}}),
       "second try", "", 2, 1},
      {"three resets in a row",
       Json::array({{{"kind", "reset"}},
                    {{"kind", "reset"}},
                    {{"kind", "reset"}},
                    {{"kind", "completed"}, {"text", "never"}}}),
       "", "Connection", 3, 2},
      {"an error status is not retried",
       Json::array({{{"kind", "server_error"}}, {{"kind", "completed"}, {"text", "never"}}}), "",
       "HTTP Error 500: Internal Server Error", 1, 0},
  };
  const std::vector<float> audio = tone(0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerApi rig;
    rig.api->timeouts.transcribe_wait = 400ms;
    const std::size_t before = script(c.script);
    std::string text, error;
    try {
      text = rig.api->_cloud_transcribe(audio, "he");
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(text, c.text) << error;
    if (c.text.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(script(Json::array()) - before, c.requests);
    EXPECT_EQ(rig.retry_lines(), c.retries);
    // Whatever is left of the script must not reach the next case.
    while (script(Json::array()) - before < c.script.size()) {
      try {
        rig.api->_cloud_transcribe(audio, "he");
      } catch (...) {
      }
    }
  }
}

TEST(WinHttp, AccountFlowKeepsTheTokenUnderDpapi) {
  PeerApi desk;
  const std::string email = "rivke-" + std::to_string(::GetTickCount64()) + "@example.org";
  EXPECT_EQ(desk.api->account_lookup(email), (Json{{"ok", true}, {"exists", false}}));
  const Json reg = desk.api->account_register(email, "\u05e8\u05d1\u05e7\u05d4", "+1 555", "4821");
  ASSERT_EQ(reg["ok"], true) << reg.dump();
  EXPECT_EQ(desk.api->account_lookup(email), (Json{{"ok", true}, {"exists", true}}));

  // The saved file holds the token only as DPAPI protected it.
  const std::string token = reg["token"].get<std::string>();
  const std::string saved = test::read_text(desk.dir / "settings.json");
  EXPECT_EQ(saved.find(token), std::string::npos);
  const Json file = Json::parse(saved);
  const auto blob = base64_decode(file["account"]["token_protected"].get<std::string>());
  ASSERT_TRUE(blob);
  EXPECT_EQ(make_platform().secret_box()->unprotect(*blob), token);

  PeerApi laptop;
  const Json wrong = laptop.api->account_login(email, "1111");
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_TRUE(wrong["error"].is_string());
  const Json in = laptop.api->account_login(email, "4821");
  ASSERT_EQ(in["ok"], true) << in.dump();
  EXPECT_EQ(laptop.api->cfg.account()["name"], "\u05e8\u05d1\u05e7\u05d4");

  EXPECT_EQ(desk.api->logout(), (Json{{"ok", true}}));
  EXPECT_EQ(desk.api->cfg.account(), Json::object());
}

}  // namespace
}  // namespace tovalen
