// The tovalen-backend program's log lines hold what clients send only with its control
// characters escaped: a client can neither forge a line nor send escape codes to a terminal.
#include "backend/backend_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backend/transcribe_service.h"
#include "base/json_text.h"
#include "platform/http_client.h"
#include "tests/support/backend_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;

TEST(BackendLog, ControlCharactersAreEscaped) {
  const struct {
    std::string text, logged;
  } cases[] = {
      {"plain words, \"quoted\" \\ and \u05d0", "plain words, \"quoted\" \\ and \u05d0"},
      {"a\nb\r\nc\td", "a\\x0ab\\x0d\\x0ac\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"c1 \xc2\x9b"
       "31m and \xc2\x85 next",
       "c1 \\u009b31m and \\u0085 next"},
      {"not c1: \xc2\xa0 \xc2", "not c1: \xc2\xa0 \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::log_safe_text(c.text), c.logged) << c.text;
}

TEST(BackendLog, TheProgramLogsNoLineAClientWrote) {
  test::TempDir dir;
  test::BackendProcess backend(dir.path, dir / "data", {"--worker", "off"});
  const int port = backend.wait_port(60s);
  ASSERT_NE(port, 0) << backend.output();
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + backend::TRANSCRIBE_PATH;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json_text(Json{
      {"model", "x\n12:00:00.000  [backend] forged\x1b[2J"}, {"language", "en\r"}, {"audio", ""}});
  make_http_client()->request(req);
  const std::string want =
      "[transcribe] submission: model x\\x0a12:00:00.000  [backend] forged\\x1b[2J, language "
      "en\\x0d\n";
  ASSERT_TRUE(test::eventually([&] { return backend.output().find(want) != std::string::npos; }))
      << backend.output();
  EXPECT_EQ(backend.output().find("\n12:00:00.000  [backend] forged"), std::string::npos);
  EXPECT_EQ(backend.output().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tovalen
