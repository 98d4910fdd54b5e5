// One run of the real program on its real page in WebKitGTK against the real backend program,
// driven as a user would: register through the page with the keyboard, then dictate into a
// GTK text field of another program with the default English shortcut, then quit from the
// tray menu; a second start finds the stored account and confirms it with the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/child_process.h"
#include "tests/desktop/support/page_e2e_backend.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/program_env.h"
#include "tests/desktop/support/sni_watcher_process.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/in_order.h"

namespace tovalen::pagee2e {
namespace {

const fs::path ARTIFACTS = fs::path(TOVALEN_BINARY_DIR) / "test-artifacts" / "program_page_e2e";

// Bounds on a broken run, not measures of speed (beside those in program_env.h).
constexpr auto DICTATION_LIMIT = 60s;

const std::string PHRASE = "please type this sentence";
const std::string EMAIL = "ada@example.com";
const std::string NAME = "Ada Lovelace";
const std::string PHONE = "+1 555 0100";
const std::string PIN = "735194";

using test::in_order;

class ProgramPageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    write_steady_gtk_settings(config_home());
    write_grammar(work() / "phrases.txt", {"hello world this is a test", PHRASE});
  }

  void TearDown() override {
    if (HasFailure()) {
      screens.shot("at-failure");
      std::cout << "screenshots: " << screens.keep(ARTIFACTS) << "\n"
                << program_logs(dir) << "\nbackend:\n"
                << backend_out << std::endl;
    }
    // Nothing the run started (the program, its web processes, the backend) outlives it.
    EXPECT_TRUE(none_left_behind(dir.marker())) << "processes left behind";
  }

  fs::path work() const { return dir.root() / "work"; }
  fs::path config_home() const { return dir.root() / "config"; }
  fs::path settings_file() const { return dir.app_dir() / "settings.json"; }
  std::vector<std::string> messages() { return log_messages(read_text(dir.log())); }
  bool logged(const std::string& line) { return times_logged(dir, line) > 0; }
  Json settings() {
    try {
      return Json::parse(read_text(settings_file()));
    } catch (...) {
      return Json();
    }
  }

  // The stored account record; an empty object when there is none.
  Json account_record() {
    const Json s = settings();
    if (s.is_object() && s.contains("account") && s["account"].is_object()) return s["account"];
    return Json::object();
  }

  // The program's one visible window titled Tovalen, once its page has drawn itself.
  Window wait_for_page(Program& app) { return pagee2e::wait_for_page(x, dir, app); }

  // The tray host saw the program's item; the item's bus name and object path.
  std::pair<std::string, std::string> tray_item() {
    const auto line = tray.wait_line("registered ", STEP_LIMIT);
    if (!line) return {};
    std::istringstream f(*line);
    std::string word, name, path;
    f >> word >> name >> path;
    return {name, path};
  }

  // Quits from the tray menu, as a user would, and answers the exit status.
  std::optional<int> quit_from_tray(Program& app, const std::pair<std::string, std::string>& item) {
    if (item.first.empty()) {
      ADD_FAILURE() << "the program's tray item never registered";
      return std::nullopt;
    }
    const std::string error = click_tray_menu(item.first, item.second, "Quit");
    EXPECT_EQ(error, "");
    return app.wait_exit(STEP_LIMIT);
  }

  ProgramDir dir{REAL_PAGE};
  apptest::XView x;
  desktop::SniWatcherProcess tray;
  Screens screens{dir.root() / "screens"};
  std::string backend_out;
};

TEST_F(ProgramPageE2E, RegistersThroughThePageDictatesAndKeepsTheAccount) {
  ASSERT_TRUE(tray.wait_line("ready", STEP_LIMIT)) << "the tray host did not start";
  BackendProgram backend(work(), work() / "phrases.txt", dir.marker());
  const int port = backend.wait_port(START_LIMIT);
  backend_out = backend.output();
  ASSERT_NE(port, 0) << backend.output();

  ScopedEnv site("TOVALEN_SITE", "http://127.0.0.1:" + std::to_string(port));
  ScopedEnv config("XDG_CONFIG_HOME", config_home().string());
  ScopedEnv data("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());
  ASSERT_FALSE(fs::exists(settings_file()));

  {
    Program app(dir, "first");
    const auto item = tray_item();
    Window w = wait_for_page(app);
    ASSERT_NE(w, 0u);
    screens.shot("signed-out");

    // The sign-in opens with the e-mail field focused: the user types at once. Enter sends
    // each form.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(w)}));
    ASSERT_TRUE(type_text(EMAIL));
    std::string before = window_pixels(w);
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(wait_screen_settled(w, before, STEP_LIMIT)) << "no new screen after the e-mail";
    screens.shot("register-form");

    // A new address: the register form, its name field focused, then phone and PIN.
    ASSERT_TRUE(type_text(NAME));
    ASSERT_TRUE(press("Tab"));
    ASSERT_TRUE(type_text(PHONE));
    ASSERT_TRUE(press("Tab"));
    ASSERT_TRUE(type_text(PIN));
    screens.shot("register-filled");
    const std::size_t lines_before_register = messages().size();
    before = window_pixels(w);
    ASSERT_TRUE(press("Return"));

    ASSERT_TRUE(eventually([&] { return account_record().value("email", "") == EMAIL; }))
        << "no account stored; settings:\n"
        << read_text(settings_file());
    EXPECT_TRUE(wait_screen_settled(w, before, STEP_LIMIT));
    screens.shot("signed-in");
    backend_out = backend.output();
    EXPECT_NE(backend_out.find("[account] registered " + EMAIL), std::string::npos);

    const Json account = account_record();
    EXPECT_EQ(account.value("name", ""), NAME);
    EXPECT_FALSE(account.contains("token")) << account.dump();
    ASSERT_TRUE(account.contains("token_protected") && account["token_protected"].is_string());
    EXPECT_FALSE(account["token_protected"].get<std::string>().empty());
    EXPECT_EQ(settings().value("hotkey_en", ""), SHORTCUT) << read_text(settings_file());

    // The page reads the state back after the sign-in, and that read starts the listener.
    ASSERT_TRUE(eventually([&] { return logged("loop: imports done; now listening for hotkeys"); }))
        << read_text(dir.log());
    EXPECT_TRUE(in_order(messages(),
                         {"get_state() called by the UI", "listener: starting hotkey loop thread"},
                         lines_before_register))
        << read_text(dir.log());

    // A dictation with the shortcut held into another program's text field.
    {
      tovalen::testing::TextField field;
      ASSERT_TRUE(field.ready()) << "the text field never got the focus";
      const fs::path wav = speech_wav(work(), PHRASE);
      HeldKeys keys(SHORTCUT);
      ASSERT_TRUE(keys.held());
      ASSERT_TRUE(eventually([&] { return logged("recording start (lang=en)"); }))
          << read_text(dir.log());
      ASSERT_TRUE(eventually(microphone_open)) << "the program never opened the microphone";
      screens.shot("recording");
      ASSERT_TRUE(play_into_microphone(wav));
      keys.release();

      const bool typed = eventually(
          [&] {
            const std::string t = field.text();
            return t.size() >= PHRASE.size() &&
                   t.compare(t.size() - PHRASE.size(), PHRASE.size(), PHRASE) == 0;
          },
          DICTATION_LIMIT);
      screens.shot("dictated");
      backend_out = backend.output();
      ASSERT_TRUE(typed) << "the field holds \"" << field.text() << "\"\n" << read_text(dir.log());
      // Nothing but the phrase: no letter of the shortcut, no doubled or stray text.
      EXPECT_EQ(field.text(), PHRASE);
      EXPECT_TRUE(logged("recording stop -> transcribe"));
    }

    EXPECT_EQ(quit_from_tray(app, item), 0) << app.output();
    // No secret of the user in the log or on the console.
    EXPECT_EQ(read_text(dir.log()).find(PIN), std::string::npos);
    EXPECT_EQ(app.output().find(PIN), std::string::npos);
  }

  // The next start is signed in with the stored account, which the service confirms. It ends
  // by SIGTERM, the way a session's end stops it.
  {
    Program app(dir, "second");
    Window w = wait_for_page(app);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(eventually([&] { return logged("re-auth done: ok=true"); }))
        << read_text(dir.log());
    EXPECT_TRUE(eventually([&] { return logged("listener: starting hotkey loop thread"); }))
        << read_text(dir.log());
    screens.shot("second-start");
    EXPECT_EQ(account_record().value("email", ""), EMAIL);
    app.stop();
    EXPECT_FALSE(app.running());
  }

  backend_out = backend.output();
  EXPECT_EQ(backend.stop(), 0) << backend_out;
}

}  // namespace
}  // namespace tovalen::pagee2e
