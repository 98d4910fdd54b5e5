// The tovalen-backend program as scripts/run starts it: it serves the transcription route with
// the grammar it was given, and ends cleanly on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json_text.h"
#include "platform/http_client.h"
#include "tests/support/backend_process.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = 60s;  // a bound against a hang, not a measured figure

using test::read_text;

using test::BackendProcess;

class BackendProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::fresh_dir("backend"); }
  // The error_code overload keeps a failed removal from throwing out of TearDown. The folder holds
  // the phrase file, the WAV files and the program's data.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // espeak-ng writes raw.wav, sox turns it into 16 kHz mono 16-bit PCM, and the bytes of that
  // second file are returned. The phrase stands between single quotes in a shell command, so it
  // must contain no apostrophe.
  std::string speech_wav(const std::string& phrase) {
    const fs::path raw = dir / "raw.wav", out = dir / "speech.wav";
    const std::string cmd = "espeak-ng -v en-us -s 140 -w '" + raw.string() + "' '" + phrase +
                            "' && sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() +
                            "'";
    // With && between the two tools, a failure of either one gives a non-zero status.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make speech");
    return read_text(out);
  }
  Json transcribe(std::uint16_t port, const std::string& wav) {
    Json body = Json::object();
    body["audio"] = base64_encode(wav);
    body["model"] = "english";
    body["language"] = "en";
    body["user"] = "";
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/.netlify/functions/transcribe";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json_text(body);
    HttpResponse res = make_http_client()->request(req);
    // EXPECT, since ASSERT_EQ may only stand in a function that returns void. A wrong status is
    // recorded and the body is still parsed.
    EXPECT_EQ(res.status, 200);
    return Json::parse(res.body);
  }
  fs::path dir;
};

TEST_F(BackendProgram, ServesTheGrammarAndStopsOnSigterm) {
  const std::string phrase = "please type this sentence";
  // The temporary stream closes at the end of this statement, so both lines are written out before
  // the program opens the file.
  std::ofstream(dir / "phrases.txt") << "Hello world, this is a test.\n" << phrase << "\n";
  BackendProcess p(dir, dir / "data", {"--grammar", (dir / "phrases.txt").string()});
  std::uint16_t port = p.wait_port(START_LIMIT);
  ASSERT_NE(port, 0) << p.output();
  Json answer = transcribe(port, speech_wav(phrase));
  EXPECT_EQ(answer, (Json{{"status", "COMPLETED"}, {"text", phrase}}));
  int status = p.stop(SIGTERM);
  // WIFEXITED is false for a process killed by the signal itself, so this passes only if the
  // program handled SIGTERM and exited with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string out = p.output();
  EXPECT_NE(out.find("[stt] grammar of 2 phrases"), std::string::npos) << out;
  EXPECT_NE(out.find("[backend] stopped"), std::string::npos) << out;
}

TEST_F(BackendProgram, WithoutGrammarSaysItIsRoughAndStopsOnSigint) {
  BackendProcess p(dir, dir / "data", {});
  std::uint16_t port = p.wait_port(START_LIMIT);
  ASSERT_NE(port, 0) << p.output();
  Json answer = transcribe(port, speech_wav("hello world"));
  EXPECT_EQ(answer["status"], "COMPLETED");
  // No grammar limits the words here, so only the form of the answer is checked, not its wording.
  EXPECT_TRUE(answer["text"].is_string());
  int status = p.stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(p.output().find("transcripts are rough"), std::string::npos) << p.output();
}

TEST_F(BackendProgram, RefusesBadArguments) {
  // A port above 65535, an unknown option, and an option without its value: each must give the
  // usage text and no port.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port", "70000"}, {"--frobnicate"}, {"--grammar"}}) {
    BackendProcess p(dir, dir / "data", args);
    EXPECT_EQ(p.wait_port(START_LIMIT), 0);
    EXPECT_NE(p.output().find("usage: tovalen-backend"), std::string::npos) << p.output();
  }
}

}  // namespace
}  // namespace tovalen
