// The real program, its page in WebKitGTK and the real backend program on the private desktop:
// a dictation whose program is killed (SIGKILL) after the recording's end and before the answer
// is in the history as left by a dead program, its audio on disk; the next start retries it,
// the text lands in the history with a notification and nothing typed, and the tray's "Paste
// last dictation" types it into the focused field.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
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
#include "tests/support/history_note.h"

namespace tovalen::pagee2e {
namespace {

// Bounds on a broken run, not measures of speed (beside those in program_env.h).
constexpr auto RETRY_LIMIT = 90s;

const std::string PHRASE = "please type this sentence";
using test::HISTORY_READY_NOTE;

class HistoryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    write_steady_gtk_settings(dir.root() / "config");
    write_grammar(work() / "phrases.txt", {PHRASE});
  }
  void TearDown() override {
    if (HasFailure()) std::cout << program_logs(dir) << std::endl;
    EXPECT_TRUE(none_left_behind(dir.marker())) << "processes left behind";
  }

  fs::path work() const { return dir.root() / "work"; }
  fs::path history() const { return dir.app_dir() / "history"; }
  bool logged(const std::string& line) { return times_logged(dir, line) > 0; }
  // The one record in the history folder, or null while there is not exactly one.
  Json the_record() {
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(history(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") records.push_back(it->path());
    if (records.size() != 1) return Json();
    return Json::parse(read_text(records[0]), nullptr, false);
  }
  fs::path wav_of(const Json& record) const {
    return history() / (record.value("id", "") + ".wav");
  }
  Window wait_for_page(Program& app) { return pagee2e::wait_for_page(x, dir, app); }
  // Registers a new account through the page with the keyboard.
  bool register_account(Window w) {
    if (!xdotool({"windowactivate", "--sync", std::to_string(w)}) || !type_text("kill@example.com"))
      return false;
    const std::string before = window_pixels(w);
    if (!press("Return") || !wait_screen_settled(w, before, STEP_LIMIT)) return false;
    for (const std::string& field : {std::string("Kill Test"), std::string("+1 555 0101")})
      if (!type_text(field) || !press("Tab")) return false;
    return type_text("735194") && press("Return") &&
           eventually([&] { return logged("loop: imports done; now listening for hotkeys"); });
  }

  ProgramDir dir{REAL_PAGE};
  apptest::XView x;
  desktop::SniWatcherProcess tray;
};

TEST_F(HistoryProgram, KilledBeforeTheAnswerTheNextStartRetriesAndPasteLastTypesIt) {
  ASSERT_TRUE(tray.wait_line("ready", STEP_LIMIT)) << "the tray host did not start";
  BackendProgram backend(work(), work() / "phrases.txt", dir.marker());
  const int port = backend.wait_port(START_LIMIT);
  ASSERT_NE(port, 0) << backend.output();
  ScopedEnv site("TOVALEN_SITE", "http://127.0.0.1:" + std::to_string(port));
  ScopedEnv config("XDG_CONFIG_HOME", (dir.root() / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());

  std::string first_item;
  {
    Program app(dir, "killed");
    Window w = wait_for_page(app);
    ASSERT_NE(w, 0u);
    first_item = tray.wait_line("registered ", STEP_LIMIT).value_or("");
    ASSERT_FALSE(first_item.empty()) << "no tray item";
    ASSERT_TRUE(register_account(w)) << read_text(dir.log());

    tovalen::testing::TextField field;
    ASSERT_TRUE(field.ready()) << "the text field never got the focus";
    const fs::path wav = speech_wav(work(), PHRASE);
    HeldKeys keys(SHORTCUT);
    ASSERT_TRUE(keys.held());
    ASSERT_TRUE(eventually([&] { return logged("recording start (lang=en)"); }));
    ASSERT_TRUE(eventually(microphone_open)) << "the program never opened the microphone";
    ASSERT_TRUE(play_into_microphone(wav));
    Frozen frozen(backend.pid());
    keys.release();

    // The recording has ended and no answer can come: the audio is on disk, then the kill.
    ASSERT_TRUE(eventually([&] {
      const Json r = the_record();
      return r.is_object() && fs::exists(wav_of(r));
    })) << read_text(dir.log());
    ::kill(app.pid(), SIGKILL);
    EXPECT_FALSE(app.wait_exit(STEP_LIMIT).has_value()) << "the program ended on its own";
    const Json left = the_record();
    EXPECT_EQ(left.value("state", ""), "transcribing") << left.dump();
    EXPECT_EQ(left.value("language", ""), "en");
    EXPECT_GT(read_text(wav_of(left)).size(), 44u + 2 * 16000u)
        << "less than a second of audio kept";
    EXPECT_EQ(field.text(), "");
    frozen.thaw();
  }

  // The next start finds it, retries it and lands its text, typing nothing.
  {
    Program app(dir, "next");
    Window w = wait_for_page(app);
    ASSERT_NE(w, 0u);
    tovalen::testing::TextField field;
    ASSERT_TRUE(field.ready()) << "the text field never got the focus";
    ASSERT_TRUE(eventually([&] { return the_record().value("state", "") == "done"; }, RETRY_LIMIT))
        << the_record().dump() << "\n"
        << read_text(dir.log());
    const Json done = the_record();
    EXPECT_EQ(done.value("text", ""), PHRASE);
    EXPECT_FALSE(fs::exists(wav_of(done))) << "the audio outlived its text";
    EXPECT_TRUE(logged("history: 1 dictation(s) left unfinished -> retry"));
    const auto note = tray.wait_line("notify ", STEP_LIMIT);
    EXPECT_EQ(note, "notify Tovalen\t" + HISTORY_READY_NOTE);
    EXPECT_EQ(field.text(), "") << "a retried text was typed";

    // The tray's "Paste last dictation" types it where the focus is. The item is the one this
    // start registered: the host's latest.
    std::string item;
    for (const std::string& line : tray.lines())
      if (line.rfind("registered ", 0) == 0) item = line;
    if (item == first_item) item = tray.wait_line("registered ", STEP_LIMIT).value_or("");
    std::istringstream f(item);
    std::string word, name, path;
    f >> word >> name >> path;
    EXPECT_EQ(click_tray_menu(name, path, "Paste last dictation"), "");
    EXPECT_EQ(field.wait_for(PHRASE), PHRASE);
    app.stop();
  }
  EXPECT_EQ(backend.stop(), 0) << backend.output();
}

}  // namespace
}  // namespace tovalen::pagee2e
