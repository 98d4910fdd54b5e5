// The cloud transcription client over the real curl client against the local transcription
// service, scripted answer by answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/api.h"
#include "base/base64.h"
#include "base/log.h"
#include "backend/http_server.h"
#include "backend/transcribe_service.h"
#include "platform/http_client.h"
#include "speech/audio.h"
#include "speech/transient.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backend::Behaviour;

constexpr const char* RETRY_MARK = "transient net error";

// A 440 Hz sine at a fifth of full scale, 16000 samples a second: tone(0.5) gives 8000 samples.
// What it sounds like does not matter, because the service answers from a script.
std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 440.0 * i / 16000.0));
  return s;
}

// A transcription service on an ephemeral port and an Api that talks to it over real HTTP.
struct TranscribeRig {
  // The service is attached before the server starts, and the site is set from the port that
  // start() returns. The log is opened last, inside the fresh folder, so retry_lines() reads this
  // rig's lines.
  TranscribeRig() : dir(test::fresh_dir("transcribe")) {
    service->record_bodies();
    backend::attach_transcribe(server, service);
    Platform p;
    // The init-capture builds one box when the lambda is made, so each call of the factory hands
    // out that same box. The system info below works the same way.
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [] { return make_http_client(); };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
    api->site = "http://127.0.0.1:" + std::to_string(server.start());
    log_open_file((dir / "startup.log").string());
  }
  // The server stops first, so no request is served during the teardown. The log file is closed
  // and the Api destroyed before the folder that both were given is removed.
  ~TranscribeRig() {
    server.stop();
    log_open_file("");
    api.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The retry lines of the log, without their time of day.
  std::vector<std::string> retry_lines() const {
    std::ifstream in(dir / "startup.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // substr(14) throws on a line shorter than 14 characters, but RETRY_MARK alone has 19, so a
      // line that contains it is long enough.
      if (line.find(RETRY_MARK) != std::string::npos) out.push_back(line.substr(14));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the server goes before the rig
  // gives up its own share of the service.
  fs::path dir;
  std::shared_ptr<backend::TranscribeService> service =
      std::make_shared<backend::TranscribeService>();
  backend::HttpServer server;
  std::unique_ptr<Api> api;
};

// Either text is set or error tells why not: when the call throws, the assignment to text never
// happens and it stays nullopt.
struct Outcome {
  std::optional<std::string> text;
  std::string error;
};

// Turns the exception of a failed transcription into a value, so that the table test can compare
// successes and failures in the same way.
Outcome run(Api& api, const std::vector<float>& audio, const std::string& lang) {
  Outcome o;
  try {
    o.text = api._cloud_transcribe(audio, lang);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

TEST(CloudTranscribe, ScriptedAnswers) {
  struct Case {
    std::string name;
    std::string lang;
    std::vector<Behaviour> script;
    std::optional<std::string> text;  // the transcript, or nothing when it fails
    std::string error;                // the failure's text starts with this
    int requests;                     // -1: more than one, as many as the deadline allows
    std::string model;
    int retries = 0;  // retry lines in the log
    double deadline_s = 90.0;
  };
  // An answer of "never" must not be reached. With three resets the client sends 3 requests and
  // logs 2 retries, and a fourth request would bring "never" back as the transcript. A job counts
  // its submission too: job(3, ...) takes 1 submission and 3 polls, hence 4 requests.
  const std::vector<Case> cases = {
      {"completed at once, he is hebrew",
       "he",
       {Behaviour::completed("\u05e9\u05dc\u05d5\u05dd")},
       "\u05e9\u05dc\u05d5\u05dd",
       "",
       1,
       "hebrew"},
      {"a code not in the map is yiddish",
       "de",
       {Behaviour::completed("gut")},
       "gut",
       "",
       1,
       "yiddish"},
      {"en is english", "en", {Behaviour::completed("hi")}, "hi", "", 1, "english"},
      {"a job polled to completion",
       "en",
       {Behaviour::job(3, "done at last")},
       "done at last",
       "",
       4,
       "english"},
      {"FAILED without error",
       "yi",
       {Behaviour::failed()},
       std::nullopt,
       "cloud transcription failed",
       1,
       "yiddish"},
      {"FAILED with the service's error",
       "yi",
       {Behaviour::failed("model overloaded")},
       std::nullopt,
       "model overloaded",
       1,
       "yiddish"},
      {"neither status nor job",
       "yi",
       {Behaviour::no_status()},
       std::nullopt,
       "cloud transcription failed",
       1,
       "yiddish"},
      {"neither status nor job, with error",
       "yi",
       {Behaviour::no_status("quota exceeded")},
       std::nullopt,
       "quota exceeded",
       1,
       "yiddish"},
      {"a time-out, then success",
       "en",
       {Behaviour::stall(3s, "too late"), Behaviour::completed("second try")},
       "second try",
       "",
       2,
       "english",
       1},
      {"three resets in a row",
       "en",
       {Behaviour::reset(), Behaviour::reset(), Behaviour::reset(), Behaviour::completed("never")},
       std::nullopt,
       "Recv failure: Connection reset",
       3,
       "english",
       2},
      {"an error status is not retried",
       "en",
       {Behaviour::server_error(), Behaviour::completed("never")},
       std::nullopt,
       "HTTP Error 500: Internal Server Error",
       1,
       "english"},
      {"a body that is not JSON",
       "en",
       {Behaviour::not_json(), Behaviour::completed("never")},
       std::nullopt,
       "transcription answer is not JSON",
       1,
       "english"},
      {"JSON that is not an object",
       "en",
       {Behaviour::not_object(), Behaviour::completed("never")},
       std::nullopt,
       "transcription answer is not a JSON object",
       1,
       "english"},
      {"a failed poll ends it without a resubmission",
       "en",
       {Behaviour::job(5, "never"), Behaviour::server_error()},
       std::nullopt,
       "HTTP Error 500: Internal Server Error",
       2,
       "english"},
      {"a poll answering FAILED",
       "en",
       {Behaviour::job(5, "never"), Behaviour::failed("gone")},
       std::nullopt,
       "gone",
       2,
       "english"},
      {"a job unfinished at the deadline",
       "en",
       {Behaviour::never_finish()},
       std::nullopt,
       "cloud transcription failed",
       -1,
       "english",
       0,
       1.0},
  };
  const std::vector<float> audio = tone(0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so that the script, the recorded bodies, the log and the job
    // numbers all start afresh.
    TranscribeRig rig;
    // Far below the 3 s stall of the time-out case, which must be given up and tried again.
    rig.api->timeouts.transcribe_wait = std::chrono::milliseconds(300);
    // deadline_s is a double, and converting it to whole milliseconds needs an explicit cast: 1.0
    // becomes 1000 ms.
    rig.api->timeouts.transcribe_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(c.deadline_s));
    for (const auto& b : c.script) rig.service->push(b);

    Outcome o = run(*rig.api, audio, c.lang);
    EXPECT_EQ(o.text, c.text) << o.error;
    if (!c.text) {
      // rfind with position 0 tests for a prefix, so the failure's text may go on after the
      // expected part, as curl's messages can.
      EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
    }

    auto bodies = rig.service->bodies();
    if (c.requests < 0) {
      EXPECT_GT(bodies.size(), 1u);
    } else {
      EXPECT_EQ(bodies.size(), static_cast<std::size_t>(c.requests));
    }
    // Ends the test here if nothing arrived, since bodies[0] is read next.
    ASSERT_FALSE(bodies.empty());
    Json first = Json::parse(bodies[0]);
    EXPECT_EQ(first["model"], c.model);
    EXPECT_EQ(first["language"], c.lang);
    // Retries resend the same submission; polls carry the job and the model, in that order.
    for (std::size_t i = 1; i < bodies.size(); ++i) {
      if (c.retries > 0) {
        EXPECT_EQ(bodies[i], bodies[0]);
      } else {
        EXPECT_EQ(bodies[i], R"({"jobId":"job-1","model":")" + c.model + R"("})");
      }
    }

    auto lines = rig.retry_lines();
    // ASSERT, because the lines are indexed by retry number below.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.retries));
    for (int n = 1; n <= c.retries; ++n) {
      const std::string& line = lines[n - 1];
      EXPECT_EQ(line.rfind("transcribe: transient net error (", 0), 0u) << line;
      const std::string tail = ") \u2014 retry " + std::to_string(n) + "/2";
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }
    // Three equal resets leave the last failure's text in o.error, so the two earlier log lines
    // can be rebuilt from it.
    if (c.retries == 2) {
      // The same reset each time: the lines name it, cut at 60 characters.
      EXPECT_EQ(lines[0], transient_log_text(o.error, 1));
      EXPECT_EQ(lines[1], transient_log_text(o.error, 2));
    }
    if (c.name == "a time-out, then success") {
      EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
    }
  }
}

TEST(CloudTranscribe, SubmissionBodyHasItsMembersInOrder) {
  const std::vector<float> audio = tone(0.25);
  // The expected audio comes from the same WAV writer and encoder, so this test pins the body's
  // layout and not the WAV format.
  const std::string wav64 = base64_encode(_wav_bytes(audio));
  struct Case {
    std::string name;
    std::optional<Json> account;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"signed in", Json{{"email", "dov@example.org"}, {"name", "Dov"}, {"token", "t0k"}},
       "dov@example.org"},
      {"signed out", Json::object(), ""},
      {"an account without email", Json{{"name", "Dov"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscribeRig rig;
    // Set before the call, since the body's user is taken from the account's email. Without an
    // email the member stays in the body as an empty string.
    if (c.account) rig.api->cfg.set("account", *c.account);
    rig.service->push(Behaviour::completed("ok"));
    EXPECT_EQ(rig.api->_cloud_transcribe(audio, "he"), "ok");
    auto bodies = rig.service->bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // Whole-text comparison: a member that is added, missing or moved fails the test.
    EXPECT_EQ(bodies[0], R"({"audio":")" + wav64 +
                             R"(","model":"hebrew","language":"he","user":")" + c.user + R"("})");
  }
}

TEST(CloudTranscribe, RefusedConnectionIsRetriedThenRaised) {
  TranscribeRig rig;
  // Starting the server and then stopping it leaves the Api with a real port that refuses
  // connections. The rig's destructor calls stop() once more.
  rig.server.stop();  // nothing listens on the port any more
  Outcome o = run(*rig.api, tone(0.1), "yi");
  EXPECT_FALSE(o.text);
  EXPECT_NE(o.error.find("Connection refused"), std::string::npos) << o.error;
  // Two retry lines stand for three tries in all, the same limit as for resets.
  EXPECT_EQ(rig.retry_lines().size(), 2u);
}

}  // namespace
}  // namespace tovalen
