// The real program, its page in WebKitGTK and the real backend program on the private desktop:
// a dictation that failed while the service was down waits in the history; signing out through
// the page keeps its audio and record on disk (hidden), signing in again as the same account
// brings it back, and its retry lands the text once the service is up.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/page_e2e_backend.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/program_env.h"
#include "tests/desktop/support/text_field.h"

namespace tovalen::pagee2e {
namespace {

// Bounds on a broken run, not measures of speed (beside those in program_env.h).
constexpr auto RETRY_LIMIT = 90s;

const std::string PHRASE = "please type this sentence";
const std::string EMAIL = "away@example.com";
const std::string PIN = "735194";
// The page's sign-out button, in the window's own coordinates (the header's far left).
const std::string SIGN_OUT_X = "73";
const std::string SIGN_OUT_Y = "43";

class HistoryAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    write_steady_gtk_settings(dir.root() / "config");
    write_grammar(work() / "phrases.txt", {PHRASE});
  }
  void TearDown() override {
    if (HasFailure())
      std::cout << program_logs(dir) << "\nbackend:\n"
                << (backend ? backend->output() : "") << std::endl;
    backend.reset();
    EXPECT_TRUE(none_left_behind(dir.marker())) << "processes left behind";
  }

  fs::path work() const { return dir.root() / "work"; }
  fs::path history() const { return dir.app_dir() / "history"; }
  // The backend on `port` (0: the kernel's choice), keeping its accounts in the same folder.
  int start_backend(int port) {
    backend.emplace(work(), work() / "backend-data",
                    std::vector<std::string>{"--grammar", (work() / "phrases.txt").string(),
                                             "--port", std::to_string(port)},
                    std::vector<std::string>{dir.marker()});
    return backend->wait_port(START_LIMIT);
  }
  bool logged(const std::string& line) { return times_logged(dir, line) > 0; }
  // The one record in the history folder, or an empty object while there is not exactly one.
  Json the_record() {
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(history(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") records.push_back(it->path());
    if (records.size() != 1) return Json::object();
    Json r = parse_json(read_text(records[0]));
    return r.is_object() ? r : Json::object();
  }
  fs::path wav_of(const Json& record) const {
    return history() / (record.value("id", "") + ".wav");
  }
  bool signed_in_on_disk() {
    const Json cfg = parse_json(read_text(dir.app_dir() / "settings.json"));
    return cfg.is_object() && cfg.value("account", Json::object()).contains("token_protected");
  }
  Window wait_for_page(Program& app) { return pagee2e::wait_for_page(x, dir, app); }
  // Enter, after the page's window has the keyboard, then waits for the page to settle.
  bool enter(Window w) {
    const std::string before = window_pixels(w);
    return press("Return") && wait_screen_settled(w, before, STEP_LIMIT);
  }
  bool activate(Window w) { return xdotool({"windowactivate", "--sync", std::to_string(w)}); }

  ProgramDir dir{REAL_PAGE};
  apptest::XView x;
  std::optional<test::BackendProcess> backend;
};

TEST_F(HistoryAccount, SignOutAndInWithAFailedDictationWaitingItsRetryLandsTheText) {
  const int port = start_backend(0);
  ASSERT_NE(port, 0) << backend->output();
  ScopedEnv site("TOVALEN_SITE", "http://127.0.0.1:" + std::to_string(port));
  ScopedEnv config("XDG_CONFIG_HOME", (dir.root() / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());

  Program app(dir, "account");
  Window w = wait_for_page(app);
  ASSERT_NE(w, 0u);
  // A new account through the page: the sign-in screen's field has the focus.
  ASSERT_TRUE(activate(w) && type_text(EMAIL) && enter(w));
  for (const std::string& field : {std::string("Away Test"), std::string("+1 555 0102")})
    ASSERT_TRUE(type_text(field) && press("Tab"));
  ASSERT_TRUE(type_text(PIN) && press("Return"));
  ASSERT_TRUE(eventually([&] { return logged("loop: imports done; now listening for hotkeys"); }))
      << read_text(dir.log());
  ASSERT_TRUE(eventually([&] { return signed_in_on_disk(); }));

  // The service goes away; a dictation fails and waits with its audio.
  ASSERT_TRUE(backend->stop(SIGKILL) >= 0);
  {
    tovalen::testing::TextField field;
    ASSERT_TRUE(field.ready()) << "the text field never got the focus";
    const fs::path wav = speech_wav(work(), PHRASE);
    HeldKeys keys(SHORTCUT);
    ASSERT_TRUE(keys.held());
    ASSERT_TRUE(eventually([&] { return logged("recording start (lang=en)"); }));
    ASSERT_TRUE(eventually(microphone_open)) << "the program never opened the microphone";
    ASSERT_TRUE(play_into_microphone(wav));
    keys.release();
    ASSERT_TRUE(eventually([&] { return the_record().value("state", "") == "failed"; }))
        << the_record().dump() << "\n"
        << read_text(dir.log());
    EXPECT_EQ(field.text(), "");
  }
  const Json waiting = the_record();
  const std::string kept_audio = read_text(wav_of(waiting));
  ASSERT_GT(kept_audio.size(), 44u + 2 * 16000u) << "less than a second of audio kept";
  EXPECT_FALSE(waiting.value("owner", "").empty()) << waiting.dump();

  // Sign out through the page: a click on its sign-out button, at the far end of the header
  // (the page is right to left). The keyboard cannot be trusted to reach it: where the focus
  // rests after the sign-in differs.
  ASSERT_TRUE(activate(w));
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(w), SIGN_OUT_X, SIGN_OUT_Y}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  // The page asks first, naming the recording that waits; its focus is on keeping the history.
  // A Return that comes before the question is up lands on the sign-out already under way.
  bool signed_out = false;
  for (int i = 0; i < 10 && !signed_out; ++i) {
    ASSERT_TRUE(press("Return"));
    signed_out = eventually([&] { return !signed_in_on_disk(); }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(signed_out) << "the sign-out did not happen";
  const Json hidden = the_record();
  EXPECT_EQ(hidden.value("id", ""), waiting.value("id", "")) << "the record was deleted";
  EXPECT_EQ(read_text(wav_of(hidden)), kept_audio) << "the audio was deleted";

  // The service is back; the same account signs in again on the page (its address is offered
  // again); the waiting dictation is retried and its text lands in the history.
  ASSERT_EQ(start_backend(port), port) << backend->output();
  ASSERT_TRUE(activate(w) && enter(w));  // the address
  ASSERT_TRUE(type_text(PIN) && press("Return"));
  ASSERT_TRUE(eventually([&] { return signed_in_on_disk(); })) << read_text(dir.log());
  ASSERT_TRUE(eventually([&] { return the_record().value("state", "") == "done"; }, RETRY_LIMIT))
      << the_record().dump() << "\n"
      << read_text(dir.log());
  const Json done = the_record();
  EXPECT_EQ(done.value("id", ""), waiting.value("id", ""));
  EXPECT_EQ(done.value("text", ""), PHRASE);
  // The record with its text is written first, then the audio goes.
  EXPECT_TRUE(eventually([&] { return !fs::exists(wav_of(done)); }))
      << "the audio outlived its text";
  app.stop();
  const int status = backend->stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << backend->output();
}

}  // namespace
}  // namespace tovalen::pagee2e
