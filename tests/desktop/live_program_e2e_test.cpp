// Whole dictations on the live road with the real program and the real backend program: the
// tovalen binary on its page, signed in, and tovalen-backend with its realtime service and
// transcription worker (pocketsphinx with a phrase grammar). xdotool presses the shortcut, the
// virtual microphone hears espeak-ng speech, and the text lands in a real GTK field of another
// program. What each side did is read from the program's startup.log and the backend's console.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account_call.h"
#include "backend/release_files.h"
#include "base/json_text.h"
#include "config/identity.h"
#include "platform/http_client.h"
#include "platform/system_info.h"
#include "platform/websocket_client.h"
#include "speech/realtime_frames.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/field_history.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/backend_process.h"
#include "tests/support/in_order.h"
#include "tests/support/scoped_env.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apptest::log_messages;
using apptest::Program;
using apptest::ProgramDir;
using apptest::read_text;
using test::eventually;
using testing::FieldHistory;
using testing::play_into_microphone;
using testing::TextField;
using testing::xdo;

const fs::path SOURCE_TOP = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path();
const fs::path REAL_PAGE = SOURCE_TOP / "ui";

// Bounds on a broken run, not measures of speed.
constexpr auto START_LIMIT = 60s;
constexpr auto STEP_LIMIT = 30s;

const std::string PHRASE = "hello world this is a test";
const std::string EMAIL = "live@example.com";

constexpr const char* ENGAGED = "stream: live streaming engaged";
constexpr const char* FALLBACK = "stream: no text from stream \u2014 falling back to upload";
constexpr const char* NOT_AVAILABLE = "stream: not available \u2014 using upload path";
constexpr const char* UPLOAD = "[transcribe] submission";
// The worker's console line for each partial text it sends: [stt-worker] stream SID: partial "..."
const std::regex PARTIAL_SENT("\\[stt-worker\\] stream [0-9a-f-]+: partial \"[^\"]+\"");

// The phrase and every beginning of it, one a line: what the incremental decoder hears on the
// way, so that its partial texts are words of the phrase.
std::string grammar_text() {
  std::string g;
  for (std::size_t at = PHRASE.find(' '); at != std::string::npos; at = PHRASE.find(' ', at + 1))
    g += PHRASE.substr(0, at) + "\n";
  return g + PHRASE + "\n";
}

void hands_free_taps() {
  xdo({"keydown", "ctrl", "alt", "e", "sleep", "0.1", "keyup", "e", "alt", "ctrl", "sleep", "0.1",
       "keydown", "ctrl", "alt", "e", "sleep", "0.1", "keyup", "e", "alt", "ctrl"});
}

void tap() {
  xdo({"keydown", "ctrl", "alt", "e", "sleep", "0.1", "keyup", "e", "alt", "ctrl"});
}

// The port of an http:// address ("" without one).
std::string port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  if (colon == std::string::npos || url.find("//") + 1 >= colon) return "";
  return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Another holder of the public realtime key (every copy of the program carries it) on the
// service at `base`, as an eavesdropper would be: it joins the control topic as the program
// does, joins every stream it learns of, and answers a stream's "end" with a "final" of its
// own; meanwhile it keeps sending a "final" on the control topic blindly.
class Outsider {
 public:
  static constexpr const char* WORDS = "words of the outsider";
  static constexpr auto BLIND_EVERY = std::chrono::milliseconds(200);

  explicit Outsider(const std::string& base) {
    WebSocketOptions o;
    o.ping_interval = std::chrono::hours(1);
    ws_ = make_websocket_client()->open(realtime_ws_url(base, TOVALEN_SUPABASE_ANON), o);
    send("realtime:stt-ctrl", "phx_join", {{"config", {{"broadcast", {{"self", false}}}}}}, "join");
    thread_ = std::thread([this] {
      try {
        run();
      } catch (const WebSocketError&) {
        // The service ended the connection: it hears nothing more either.
      }
    });
  }
  ~Outsider() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool joined() const { return joined_; }
  int refused() const { return refused_; }
  // Every broadcast it heard, as its text.
  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }

 private:
  void send(const std::string& topic, const std::string& event, Json payload,
            const std::string& ref) {
    ws_->send(json_text(
        Json{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}}));
  }
  void final_on(const std::string& topic) {
    send(topic, "broadcast",
         {{"type", "broadcast"}, {"event", "final"}, {"payload", {{"text", WORDS}}}}, "final");
  }

  void run() {
    auto next_blind = std::chrono::steady_clock::now();
    while (!stop_) {
      // Well under the service's rate limit, so that nothing of it is dropped unanswered.
      if (std::chrono::steady_clock::now() >= next_blind) {
        final_on("realtime:stt-ctrl");
        next_blind += BLIND_EVERY;
      }
      const auto got = ws_->receive(std::chrono::milliseconds(100));
      if (got.kind == WebSocketReceived::Kind::closed) break;
      if (got.kind != WebSocketReceived::Kind::message) continue;
      const Json f = Json::parse(got.text, nullptr, false);
      if (f.is_discarded()) continue;
      const std::string event = f.value("event", "");
      if (event == "phx_reply" && f.value("ref", "") == "join") joined_ = true;
      const Json p = f.value("payload", Json::object());
      if (event == "phx_reply" && f.value("ref", "") == "final" && p.value("status", "") == "error")
        ++refused_;
      if (event != "broadcast") continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        heard_.push_back(got.text);
      }
      const std::string what = p.value("event", "");
      const Json inner = p.value("payload", Json::object());
      if (what == "open" && inner.is_object())
        send("realtime:stt-" + inner.value("sid", ""), "phx_join",
             {{"config", {{"broadcast", {{"self", false}}}}}}, "stream");
      if (what == "end") final_on(f.value("topic", ""));
    }
  }

  std::unique_ptr<WebSocket> ws_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, joined_{false};
  std::atomic<int> refused_{0};
  std::mutex mu_;
  std::vector<std::string> heard_;
};

class LiveProgramE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mic = new testing::LiveMicrophone;
    speech_dir = new testing::TempDir;
    speech = testing::speech_wav(*speech_dir, "phrase", PHRASE);
  }
  static void TearDownTestSuite() {
    delete speech_dir;
    delete mic;
  }

  void SetUp() override {
    ASSERT_TRUE(mic->ready()) << "the virtual microphone is not playing";
    fs::create_directories(work());
    std::ofstream(work() / "phrases.txt") << grammar_text();
  }
  void TearDown() override {
    testing::release_keys();
    if (HasFailure())
      std::cout << "startup.log:\n"
                << read_text(dir.log()) << "\ncrash.log:\n"
                << read_text(dir.crash_log()) << "\nbackend:\n"
                << (backend ? backend->output() : "") << std::endl;
    if (app) app->stop();
    app.reset();
    backend.reset();
    // Nothing the run started (the program, its web processes, the backend) outlives it.
    EXPECT_TRUE(eventually([&] { return apptest::processes_marked(dir.marker()).empty(); }))
        << "processes left behind";
    for (pid_t p : apptest::processes_marked(dir.marker())) ::kill(p, SIGKILL);
  }

  fs::path work() const { return dir.root() / "work"; }

  // The backend with its worker answering as `worker_args` say (with the phrase grammar unless
  // told otherwise); answers its base address.
  std::string start_backend(std::vector<std::string> worker_args, bool grammar = true) {
    std::vector<std::string> args;
    if (grammar) args = {"--grammar", (work() / "phrases.txt").string()};
    args.insert(args.end(), worker_args.begin(), worker_args.end());
    backend = std::make_unique<test::BackendProcess>(work(), work() / "backend-data", args,
                                                     std::vector<std::string>{dir.marker()});
    const int port = backend->wait_port(START_LIMIT);
    EXPECT_NE(port, 0) << backend->output();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const bool worker_off =
        worker_args.size() >= 2 && worker_args[0] == "--worker" && worker_args[1] == "off";
    if (!worker_off) {
      EXPECT_TRUE(eventually(
          [&] { return backend->output().find("[stt-worker] connected") != std::string::npos; }));
    }
    return base;
  }

  // An account registered with the backend for this machine's device identifier, as the
  // program computes it, so that its silent re-authentication at start accepts the token.
  std::string register_account(const std::string& base) {
    auto http = make_http_client();
    const std::string device = get_install_id(*make_system_info());
    AccountResult r = account_call(*http, base + ACCOUNT_PATH, "register",
                                   Json{{"email", EMAIL},
                                        {"name", "Live"},
                                        {"pin", "735194"},
                                        {"deviceId", device},
                                        {"platform", "linux"},
                                        {"label", "test"}},
                                   std::chrono::milliseconds(15000));
    EXPECT_TRUE(r.answered && r.record.value("ok", false)) << r.record.dump();
    return r.record.value("token", "");
  }

  // The program signed in against the backend at `base`, its live stream pointed at
  // `realtime_base`, listening for its shortcuts.
  void start_program(const std::string& base, const std::string& realtime_base) {
    site.emplace("TOVALEN_SITE", base);
    launch(base, Json{{"supabase_url", realtime_base}});
  }

  // The program signed in against the backend on `port`, with no address in its settings and
  // the development overrides scripts/run sets for that port in its environment.
  void start_program_as_run(const std::string& port) {
    const std::string out = (dir.root() / "dev-addresses.txt").string();
    ASSERT_EQ(testing::run_bounded({(SOURCE_TOP / "scripts" / "dev-addresses").string(), port},
                                   STEP_LIMIT, nullptr, out.c_str()),
              0);
    std::istringstream lines(testing::read_file(out).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      dev_env.set(line.substr(0, eq), line.substr(eq + 1));
    }
    launch("http://127.0.0.1:" + port, Json::object());
  }

  // Signed in against `base` as an older version left it, with `settings` besides.
  void launch(const std::string& base, Json settings) {
    const std::string token = register_account(base);
    // A plain token (the program protects it on save).
    settings["account"] = {{"email", EMAIL}, {"name", "Live"}, {"token", token}};
    testing::write_file((dir.app_dir() / "settings.json").string(), json_file_text(settings));
    data.emplace("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());
    app = std::make_unique<Program>(dir, "live");
    ASSERT_TRUE(eventually([&] { return logged("re-auth done: ok=true"); }, START_LIMIT))
        << read_text(dir.log());
    ASSERT_TRUE(eventually([&] { return logged("loop: imports done; now listening for hotkeys"); }))
        << read_text(dir.log());
  }

  // A hands-free dictation on the live road, the phrase spoken into it; it still records.
  void speak_hands_free_live() {
    hands_free_taps();
    ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
    ASSERT_TRUE(play_into_microphone(speech));
  }

  std::vector<std::string> messages() const { return log_messages(read_text(dir.log())); }
  bool logged(const std::string& line) const {
    const auto lines = messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool logged_start(const std::string& start) const {
    for (const std::string& m : messages())
      if (m.rfind(start, 0) == 0) return true;
    return false;
  }
  std::string backend_out() const { return backend ? backend->output() : ""; }
  ProgramDir dir{REAL_PAGE};
  std::unique_ptr<test::BackendProcess> backend;
  std::unique_ptr<Program> app;
  std::optional<test::ScopedEnv> site, data;
  test::ScopedEnvs dev_env;

  static testing::LiveMicrophone* mic;
  static testing::TempDir* speech_dir;
  static std::string speech;
};
testing::LiveMicrophone* LiveProgramE2E::mic = nullptr;
testing::TempDir* LiveProgramE2E::speech_dir = nullptr;
std::string LiveProgramE2E::speech;

TEST_F(LiveProgramE2E, HoldToTalkTypesOnlyTheFinalTextOnceWithoutAnUpload) {
  const std::string base = start_backend({});
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());

  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
  FieldHistory history(field);
  ASSERT_TRUE(play_into_microphone(speech));
  // Partial texts came back while the shortcut was held, and none was typed.
  ASSERT_TRUE(eventually([&] { return std::regex_search(backend_out(), PARTIAL_SENT); }))
      << backend_out();
  EXPECT_EQ(field.text(), "");
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  EXPECT_TRUE(eventually([&] { return logged_start("stream: final in "); }))
      << read_text(dir.log());
  history.stop();
  // Typed once: the field went from empty straight to the phrase.
  EXPECT_EQ(history.texts(), (std::vector<std::string>{"", PHRASE}));
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u) << "an upload reached the transcription service";
  EXPECT_FALSE(logged(FALLBACK));
}

// The general model, as a user's default backend runs: a long hold-to-talk still gets its final
// from the stream, in the time the program waits for it, and nothing falls back to an upload.
TEST_F(LiveProgramE2E, ALongHoldToTalkWithoutAGrammarGetsTheStreamsFinal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // What it checks is that the general model keeps up with speech; the sanitized backend's
  // allocator slows the recogniser below real time (it missed the wait twice in two), so the
  // check belongs to the normal build, where it runs.
  GTEST_SKIP() << "the recogniser runs slower than speech under a sanitizer";
#endif
  const std::string long_speech = testing::speech_wav(
      *speech_dir, "long",
      "The weather this morning was cold and clear, so we walked to the station instead of "
      "taking the bus. Along the way we talked about the plans for the new library and the park "
      "beside the river. The city council wants to open the building next spring, but the work "
      "has been slow because of the rain. My brother thinks the project will cost more than "
      "anyone expected.");
  const std::string base = start_backend({}, false);
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());

  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
  ASSERT_TRUE(play_into_microphone(long_speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  ASSERT_TRUE(eventually([&] { return logged_start("stream: final in "); }, STEP_LIMIT))
      << read_text(dir.log());
  // The worker's final (rough words, but many of them) is what lands in the field.
  const std::regex final_sent("\\[stt-worker\\] stream [0-9a-f-]+: final \"([^\"]+)\"");
  std::smatch m;
  const std::string out = backend_out();
  ASSERT_TRUE(std::regex_search(out, m, final_sent)) << out;
  EXPECT_GE(count_of(m[1].str(), " "), 10u) << m[1].str();
  EXPECT_TRUE(eventually([&] { return !field.text().empty(); }, STEP_LIMIT));
  EXPECT_FALSE(logged("stream: no final in time")) << read_text(dir.log());
  EXPECT_FALSE(logged(FALLBACK));
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u) << "an upload reached the transcription service";
}

// A development run on a port of its own, as scripts/run starts it: the live stream and the
// update check follow the port as the account and transcription addresses do, and nothing is
// left on the built-in port (nothing listens there in this test).
TEST_F(LiveProgramE2E, ARunOnAnotherPortGoesLiveAndChecksForUpdatesThere) {
  const fs::path release = work() / "release";
  fs::create_directories(release);
  // An older build than any: the check answers without offering an update.
  std::ofstream(release / backend::LINUX_MANIFEST_NAME)
      << json_text(Json{{"versionCode", 1}, {"url", "http://127.0.0.1:9/Tovalen-Setup.run"}});
  const std::string port = port_of(start_backend({"--release-dir", release.string()}));
  ASSERT_NE(port, port_of(TOVALEN_SUPABASE_URL)) << "the backend is on the built-in port";
  ASSERT_NO_FATAL_FAILURE(start_program_as_run(port));
  TextField field;
  ASSERT_TRUE(field.ready());

  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
  ASSERT_TRUE(play_into_microphone(speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  EXPECT_TRUE(eventually([&] { return logged_start("stream: final in "); }))
      << read_text(dir.log());
  EXPECT_FALSE(logged(FALLBACK));
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u) << "an upload reached the transcription service";
  EXPECT_TRUE(eventually([&] { return logged_start("update check: installed="); }, STEP_LIMIT))
      << read_text(dir.log());
  EXPECT_FALSE(logged_start("update check failed")) << read_text(dir.log());
}

TEST_F(LiveProgramE2E, AnotherHolderOfThePublicKeyHearsNothingAndTypesNothing) {
  const std::string base = start_backend({});
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());
  Outsider outsider(base);
  ASSERT_TRUE(eventually([&] { return outsider.joined(); })) << "the outsider could not join";

  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
  FieldHistory history(field);
  ASSERT_TRUE(play_into_microphone(speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  EXPECT_TRUE(eventually([&] { return logged_start("stream: final in "); }))
      << read_text(dir.log());
  history.stop();
  outsider.stop();
  // The user's words and only they, typed once.
  EXPECT_EQ(history.texts(), (std::vector<std::string>{"", PHRASE}));
  // It heard no stream open, no audio and no text, and every "final" it spoke was refused.
  const auto heard = outsider.heard();
  EXPECT_TRUE(heard.empty()) << heard.size() << " broadcasts, the first: " << heard.front();
  EXPECT_GT(outsider.refused(), 0);
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u);
}

TEST_F(LiveProgramE2E, HandsFreeTypesPartialTextsThenTheFinalReplacesThem) {
  const std::string base = start_backend({});
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());

  FieldHistory history(field);
  ASSERT_NO_FATAL_FAILURE(speak_hands_free_live());
  ASSERT_TRUE(eventually([&] { return !field.text().empty(); }, STEP_LIMIT)) << "no partial typed";
  tap();

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  EXPECT_TRUE(eventually([&] { return logged_start("stream: final in "); }))
      << read_text(dir.log());
  history.stop();
  const auto texts = history.texts();
  ASSERT_GE(texts.size(), 3u) << "no partial text before the final";
  EXPECT_EQ(texts.front(), "");
  EXPECT_EQ(texts.back(), PHRASE);
  // Running text only ever holds words the worker said: every state is a beginning of the
  // phrase (its grammar has no other words), never two texts run together.
  for (const std::string& t : texts)
    EXPECT_EQ(PHRASE.compare(0, t.size(), t), 0) << "stray text in the field: \"" << t << "\"";
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u) << "an upload reached the transcription service";
}

// Partials that change an earlier word: the program takes back what differs by backspaces in
// the real field and types the new ending; the final then replaces the running text.
TEST_F(LiveProgramE2E, APartialThatRevisesEarlierWordsIsCorrectedByBackspacesInTheField) {
  const std::string first = "hello word this", second = "hello world this is";
  // The first one a few times over: one that comes while the double tap's keys are still down
  // is not typed, and the next one is.
  const std::string base = start_backend({"--worker-partial", first, "--worker-partial", first,
                                          "--worker-partial", first, "--worker-partial", second});
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());

  FieldHistory history(field);
  ASSERT_NO_FATAL_FAILURE(speak_hands_free_live());
  ASSERT_TRUE(eventually([&] { return field.text() == second; }, STEP_LIMIT)) << field.text();
  tap();

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  history.stop();
  const auto texts = history.texts();
  // The first partial as typed, then taken back to what both share ("hello wor") and no
  // further, then the revised one, then the final.
  const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t); };
  ASSERT_NE(at(first), texts.end()) << "the first partial never stood in the field";
  ASSERT_NE(at(second), texts.end());
  EXPECT_LT(at(first), at(second));
  for (auto it = at(first) + 1; it != at(second); ++it) {
    const bool backspacing = first.compare(0, it->size(), *it) == 0 && it->size() >= 9;
    const bool retyping = second.compare(0, it->size(), *it) == 0 && it->size() >= 9;
    EXPECT_TRUE(backspacing || retyping) << "between the partials: \"" << *it << "\"";
  }
  EXPECT_EQ(texts.back(), PHRASE);
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 0u);
}

TEST_F(LiveProgramE2E, AWorkerThatSendsNoFinalLeavesItToTheUploadRoad) {
  const std::string base = start_backend({"--worker", "no-final"});
  start_program(base, base);
  TextField field;
  ASSERT_TRUE(field.ready());

  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(eventually([&] { return logged(ENGAGED); }, STEP_LIMIT)) << read_text(dir.log());
  ASSERT_TRUE(play_into_microphone(speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, START_LIMIT)) << field.text();
  EXPECT_TRUE(test::in_order(messages(), {ENGAGED, "stream: no final in time", FALLBACK}))
      << read_text(dir.log());
  EXPECT_EQ(count_of(backend_out(), UPLOAD), 1u) << "one upload at the stop\n" << backend_out();
}

TEST_F(LiveProgramE2E, WithTheRealtimeServiceUnreachableInterimTranscriptionTypes) {
  const std::string base = start_backend({"--worker", "off"});
  start_program(base, "http://127.0.0.1:" + std::to_string(test::free_port()));
  TextField field;
  ASSERT_TRUE(field.ready());

  hands_free_taps();
  ASSERT_TRUE(eventually([&] { return logged(NOT_AVAILABLE); }, STEP_LIMIT))
      << read_text(dir.log());
  ASSERT_TRUE(play_into_microphone(speech));
  // Running text from interim passes while the recording goes on.
  const bool running = eventually([&] { return !field.text().empty(); }, STEP_LIMIT);
  tap();
  EXPECT_TRUE(running) << "no running text from interim transcription";
  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, STEP_LIMIT)) << field.text();
  EXPECT_TRUE(test::in_order(messages(), {"stream: Connection refused*", NOT_AVAILABLE}))
      << read_text(dir.log());
  EXPECT_FALSE(logged(ENGAGED));
  EXPECT_GE(count_of(backend_out(), UPLOAD), 2u) << "interim passes and the final upload";
}

}  // namespace
}  // namespace tovalen
