// The tovalen-backend program fed JSON nested deep enough to exhaust a recursive walk, on every
// surface that reads JSON from a client: each refuses it cleanly and the program lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/account_service.h"
#include "backend/realtime_service.h"
#include "backend/release_files.h"
#include "backend/transcribe_service.h"
#include "base/json_text.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "tests/support/backend_process.h"
#include "tests/support/deep_json.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = 60s;  // a bound against a hang, not a measured figure
constexpr auto ANSWER_LIMIT = 20s;
constexpr const char* KEY = "deep-json-test-key-0123456789abcdefghijklmn";

class DeepJsonBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "releases");
    write_manifest(R"({"versionCode":59,"url":"http://127.0.0.1:9/releases/Setup-59.exe"})");
    std::ofstream(dir / "releases" / "Setup-59.exe") << "installer";
    backend = std::make_unique<test::BackendProcess>(
        dir.path, dir / "data",
        std::vector<std::string>{"--realtime-key", KEY, "--worker", "off", "--release-dir",
                                 (dir / "releases").string()});
    port = backend->wait_port(START_LIMIT);
    ASSERT_NE(port, 0) << backend->output();
  }

  void write_manifest(const std::string& text) {
    std::ofstream(dir / "releases" / backend::MANIFEST_NAME, std::ios::binary | std::ios::trunc)
        << text;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  HttpResponse post(const std::string& path, const std::string& body) {
    HttpRequest req;
    req.url = url(path);
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body;
    req.read_timeout = ANSWER_LIMIT;
    return make_http_client()->request(req);
  }
  std::unique_ptr<WebSocket> connect() {
    WebSocketOptions o;
    o.ping_interval = 1h;
    return make_websocket_client()->open("ws://127.0.0.1:" + std::to_string(port) +
                                             backend::REALTIME_PATH + "?apikey=" + KEY +
                                             "&vsn=1.0.0",
                                         o);
  }
  // The next frame on `ws` that parses, or null when none came in time.
  static Json next_frame(WebSocket& ws) {
    const auto until = std::chrono::steady_clock::now() + ANSWER_LIMIT;
    while (std::chrono::steady_clock::now() < until) {
      auto got = ws.receive(100ms);
      if (got.kind == WebSocketReceived::Kind::closed) return nullptr;
      if (got.kind != WebSocketReceived::Kind::message) continue;
      Json f = parse_json(got.text);
      if (!f.is_discarded()) return f;
    }
    return nullptr;
  }
  // The program has not ended (a crash would have made it a zombie by now or soon).
  bool alive() { return ::waitpid(backend->pid(), nullptr, WNOHANG) == 0; }

  test::TempDir dir;
  std::unique_ptr<test::BackendProcess> backend;
  int port = 0;
};

TEST_F(DeepJsonBackend, EveryReaderRefusesDeepNestingAndTheProgramLivesOn) {
  const Json malformed = {{"topic", "phoenix"},
                          {"event", "phx_error"},
                          {"payload", {{"reason", "malformed frame"}}},
                          {"ref", nullptr}};
  auto ws = connect();
  for (const auto& deep : test::deep_values()) {
    SCOPED_TRACE(deep.name);
    // A realtime frame: the nesting in its payload, and the frame itself nested.
    for (const std::string& f :
         {R"({"topic":"realtime:room","event":"broadcast","ref":"1","payload":)" + deep.text + "}",
          deep.text}) {
      ws->send(f);
      EXPECT_EQ(next_frame(*ws), malformed);
    }
    // The account and transcription routes: the body as a member and as a whole.
    for (const std::string& body :
         {R"({"action":"lookup","email":)" + deep.text + "}", deep.text}) {
      const HttpResponse a = post(backend::ACCOUNT_PATH, body);
      EXPECT_EQ(a.status, 400) << a.body.substr(0, 200);
      EXPECT_EQ(parse_json(a.body),
                Json({{"ok", false}, {"error", "the request must be a JSON object"}}));
      const HttpResponse t = post(backend::TRANSCRIBE_PATH, body);
      EXPECT_EQ(t.status, 400) << t.body.substr(0, 200);
      EXPECT_EQ(parse_json(t.body), Json({{"error", "body is not a JSON object"}}));
    }
    // The release folder's manifest, read to find where the installer lives: no installer
    // is found through it, and the manifest itself is still served as it is.
    const std::string manifest = R"({"versionCode":59,"url":)" + deep.text + "}";
    write_manifest(manifest);
    HttpRequest get;
    get.url = url("/releases/Setup-59.exe");
    get.method = "GET";
    get.read_timeout = ANSWER_LIMIT;
    EXPECT_EQ(make_http_client()->request(get).status, 404);
    get.url = url(std::string(backend::RELEASE_PREFIX) + backend::MANIFEST_NAME);
    EXPECT_TRUE(make_http_client()->request(get).body == manifest);
    ASSERT_TRUE(alive()) << backend->output();
  }
  // The same connection and routes still answer what is well formed.
  ws->send(json_text(Json{
      {"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "9"}}));
  EXPECT_EQ(next_frame(*ws).value("ref", ""), "9");
  write_manifest(R"({"versionCode":59,"url":"http://127.0.0.1:9/releases/Setup-59.exe"})");
  HttpRequest get;
  get.method = "GET";
  get.url = url("/releases/Setup-59.exe");
  EXPECT_EQ(make_http_client()->request(get).body, "installer");
  ws.reset();
  const int status = backend->stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << backend->output();
}

}  // namespace
}  // namespace tovalen
