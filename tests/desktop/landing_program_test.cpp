// The real program, its page in WebKitGTK and the real backend program on the private desktop,
// dictating into a real GTK field while things go wrong for the user: the backend frozen
// (SIGSTOP) at the release, a paste-last and the user's own typing while a text is still on its
// way, and a clipboard too large to snapshot (a 20 MB image).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "account/account_call.h"
#include "base/json_text.h"
#include "config/identity.h"
#include "platform/http_client.h"
#include "platform/system_info.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/child_process.h"
#include "tests/desktop/support/page_e2e_backend.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/program_env.h"
#include "tests/desktop/support/sni_watcher_process.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/free_port.h"

namespace tovalen::pagee2e {
namespace {

// Bounds on a broken run, not measures of speed (beside those in program_env.h).
constexpr auto LAND_LIMIT = 90s;

const std::string FIRST = "please type this sentence";
const std::string SECOND = "the second one waits";
const std::string THIRD = "and a third lands last";
const std::string START_LINE = "recording start (lang=en)";
const std::string STOP_LINE = "recording stop -> transcribe";
const std::string CLIPBOARD_LEFT_ALONE =
    "clipboard: too large to keep whole; the text is typed, the clipboard left alone";

class LandingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    write_steady_gtk_settings(dir.root() / "config");
    write_grammar(work() / "phrases.txt", {FIRST, SECOND, THIRD});
  }
  void TearDown() override {
    backend.reset();  // ended by its PID, also when the test stopped half-way
    if (HasFailure()) std::cout << program_logs(dir) << std::endl;
    EXPECT_TRUE(none_left_behind(dir.marker())) << "processes left behind";
  }

  fs::path work() const { return dir.root() / "work"; }
  std::size_t logged(const std::string& line) { return times_logged(dir, line); }

  // The backend, then the program signed in (its settings written as a sign-in leaves them)
  // and listening. Its live stream points where nothing listens: every text takes the upload
  // road, the one a frozen service holds longest.
  bool start(std::optional<Program>& app) {
    backend.emplace(work(), work() / "phrases.txt", dir.marker());
    const int port = backend->wait_port(START_LIMIT);
    if (port == 0) {
      ADD_FAILURE() << backend->output();
      return false;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto http = make_http_client();
    AccountResult r = account_call(*http, base + ACCOUNT_PATH, "register",
                                   Json{{"email", "land@example.com"},
                                        {"name", "Land"},
                                        {"pin", "735194"},
                                        {"deviceId", get_install_id(*make_system_info())},
                                        {"platform", "linux"},
                                        {"label", "test"}},
                                   std::chrono::milliseconds(15000));
    if (!r.answered || !r.record.value("ok", false)) {
      ADD_FAILURE() << "no account: " << r.record.dump();
      return false;
    }
    const Json account = {
        {"email", "land@example.com"}, {"name", "Land"}, {"token", r.record.value("token", "")}};
    tovalen::testing::write_file(
        (dir.app_dir() / "settings.json").string(),
        json_file_text(
            Json{{"account", account},
                 {"supabase_url", "http://127.0.0.1:" + std::to_string(test::free_port())}}));
    site.emplace("TOVALEN_SITE", base);
    config.emplace("XDG_CONFIG_HOME", (dir.root() / "config").string());
    data.emplace("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());
    app.emplace(dir, "app");
    // The window up first: shown later, it would take the focus from the user's field.
    if (!eventually([&] { return x.the_visible_window(app->pid()).has_value(); }, START_LIMIT) ||
        !eventually([&] { return logged("get_state() called by the UI") > 0; }, START_LIMIT) ||
        !eventually([&] { return logged("loop: imports done; now listening for hotkeys") > 0; },
                    START_LIMIT)) {
      ADD_FAILURE() << "not listening: " << read_text(dir.log()) << app->output();
      return false;
    }
    return true;
  }

  // Holds the shortcut, speaks `phrase` into the microphone and lets go; false when the
  // program never started recording (its listener is not listening).
  bool dictate(const std::string& phrase, std::optional<Frozen>* freeze_at_release = nullptr) {
    const std::size_t starts = logged(START_LINE), stops = logged(STOP_LINE);
    const fs::path words = work() / phrase.substr(0, phrase.find(' '));
    fs::create_directories(words);
    const fs::path wav = speech_wav(words, phrase);
    HeldKeys keys(SHORTCUT);
    if (!keys.held() || !eventually([&] { return logged(START_LINE) > starts; }) ||
        !eventually(microphone_open) || !play_into_microphone(wav))
      return false;
    if (freeze_at_release) freeze_at_release->emplace(backend->pid());
    keys.release();
    return eventually([&] { return logged(STOP_LINE) > stops; });
  }

  ProgramDir dir{REAL_PAGE};
  apptest::XView x;
  std::optional<BackendProgram> backend;
  std::optional<ScopedEnv> site, config, data;
};

// The backend freezes at the release of the first dictation. The listener keeps listening: a
// second dictation records meanwhile, and both texts land, in order, once the backend is back.
// A paste-last and the user's own typing while the second text is still on its way are never
// backspaced over by its landing.
TEST_F(LandingProgram, AFrozenServiceNeitherDeafensTheShortcutNorErasesWhatCameBetween) {
  desktop::SniWatcherProcess tray;
  ASSERT_TRUE(tray.wait_line("ready", STEP_LIMIT)) << "the tray host did not start";
  std::optional<Program> app;
  ASSERT_TRUE(start(app));
  const std::string item = tray.wait_line("registered ", STEP_LIMIT).value_or("");
  ASSERT_FALSE(item.empty()) << "no tray item";

  tovalen::testing::TextField field;
  ASSERT_TRUE(field.ready()) << "the text field never got the focus";

  ASSERT_TRUE(dictate(FIRST));
  ASSERT_EQ(field.wait_for(FIRST), FIRST) << read_text(dir.log());

  std::optional<Frozen> frozen;
  ASSERT_TRUE(dictate(SECOND, &frozen));
  // While the second text cannot come: paste-last from the tray, then the user types.
  std::istringstream f(item);
  std::string word, name, path;
  f >> word >> name >> path;
  ASSERT_EQ(click_tray_menu(name, path, "Paste last dictation"), "");
  ASSERT_EQ(field.wait_for(FIRST + FIRST), FIRST + FIRST);
  ASSERT_TRUE(type_text(" mine "));
  const std::string before_landing = FIRST + FIRST + " mine ";
  ASSERT_EQ(field.wait_for(before_landing), before_landing);

  // The listener is free: a third dictation records while the second waits for the service.
  ASSERT_TRUE(dictate(THIRD)) << "the shortcut was dead while the service hung\n"
                              << read_text(dir.log());
  EXPECT_EQ(field.text(), before_landing) << "something landed while the service was frozen";
  frozen->thaw();

  const std::string all = before_landing + SECOND + THIRD;
  EXPECT_TRUE(eventually([&] { return field.text() == all; }, LAND_LIMIT))
      << "field: " << field.text() << "\n"
      << read_text(dir.log());
  app->stop();
  EXPECT_EQ(backend->stop(), 0) << backend->output();
}

// A clipboard over the snapshot limit: the dictation's text is typed key by key, and the image
// is still the clipboard's, byte for byte, owned by the program that put it there.
TEST_F(LandingProgram, ATwentyMegabyteImageClipboardIsKeptThroughADictation) {
  std::optional<Program> app;
  ASSERT_TRUE(start(app));
  const fs::path image = work() / "screenshot.png";
  {
    // Random bytes do not compress: 20 MB as stored, like a large screenshot.
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(20u << 20, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(image, std::ios::binary) << bytes;
  }
  tovalen::testing::Child owner(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", image.string()},
      nullptr, "/dev/null");
  const auto offered = [] {
    return output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  };
  ASSERT_TRUE(eventually([&] { return offered().find("image/png") != std::string::npos; }));

  tovalen::testing::TextField field;
  ASSERT_TRUE(field.ready()) << "the text field never got the focus";
  ASSERT_TRUE(dictate(FIRST));
  EXPECT_EQ(field.wait_for(FIRST), FIRST) << read_text(dir.log());
  // Left alone from the snapshot on: once the text is in, the program is done with it.
  EXPECT_EQ(logged(CLIPBOARD_LEFT_ALONE), 1u);
  const fs::path out = work() / "clipboard.out";
  ASSERT_EQ(tovalen::testing::run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"},
                                  nullptr, out.c_str()),
            0)
      << "the image is gone from the clipboard";
  EXPECT_TRUE(read_text(out) == read_text(image)) << "the clipboard holds something else";
  app->stop();
  EXPECT_EQ(backend->stop(), 0) << backend->output();
}

// A second launch while the user holds the shortcut: the window stays hidden (raised, it would
// take the focus from the field), the text lands in the field, and then the window shows.
TEST_F(LandingProgram, ASecondLaunchMidDictationShowsTheWindowOnlyAfterTheTextLanded) {
  std::optional<Program> app;
  ASSERT_TRUE(start(app));
  const auto w = x.the_visible_window(app->pid());
  ASSERT_TRUE(w.has_value());
  x.request_close(*w);  // closing only hides it
  ASSERT_TRUE(eventually([&] { return !x.the_visible_window(app->pid()).has_value(); }));

  tovalen::testing::TextField field;
  ASSERT_TRUE(field.ready()) << "the text field never got the focus";
  const fs::path words = work() / "relaunch";
  fs::create_directories(words);
  const fs::path wav = speech_wav(words, FIRST);
  {
    HeldKeys keys(SHORTCUT);
    ASSERT_TRUE(keys.held());
    ASSERT_TRUE(eventually([&] { return logged(START_LINE) > 0; }));
    ASSERT_TRUE(eventually(microphone_open));
    Program second(dir, "second");
    EXPECT_EQ(second.wait_exit(START_LIMIT), 0) << second.output();
    ASSERT_TRUE(play_into_microphone(wav));
    // The speech took seconds: the relaunch's "show" has long been heard, and held back.
    EXPECT_FALSE(x.the_visible_window(app->pid()).has_value()) << "raised while recording";
    EXPECT_TRUE(eventually([&] {
      return logged("relaunch: the window shows once the dictation's text has landed") > 0;
    })) << read_text(dir.log());
  }
  EXPECT_EQ(field.wait_for(FIRST), FIRST) << read_text(dir.log());
  EXPECT_TRUE(eventually([&] { return x.the_visible_window(app->pid()).has_value(); }))
      << "the window never showed";
  app->stop();
  EXPECT_EQ(backend->stop(), 0) << backend->output();
}

}  // namespace
}  // namespace tovalen::pagee2e
