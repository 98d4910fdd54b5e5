// The installed program used as a user uses it, on the private desktop in a private home: the
// build's Tovalen-Setup.run installs it, it starts from its menu entry's Exec line, registers
// through its page against the real backend program and dictates into a real GTK field of
// another program. A newer build's signed installer, run while it runs, asks it to quit through
// its own channel and starts the new one, which keeps the settings, the history and the sign-in
// and shows the notice of the new version; the uninstaller ends it the same way and leaves the
// user's settings and history.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "tests/desktop/support/installed_home.h"
#include "tests/desktop/support/page_e2e_backend.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/program_env.h"
#include "tests/desktop/support/sni_watcher_process.h"
#include "tests/desktop/support/text_field.h"

namespace tovalen::pagee2e {
namespace {

using installtest::BUILT_INSTALLER;
using installtest::exec_program;
using installtest::Home;
using installtest::newer_installer;
using installtest::SOURCE;

// A bound on a broken run, not a measure of speed (beside those in program_env.h).
constexpr auto DICTATION_LIMIT = 60s;

const std::string PHRASE = "please type this sentence";
const std::string EMAIL = "installed@example.com";
const std::string NAME = "Ida Installed";
const std::string PHONE = "+1 555 0111";
const std::string PIN = "735194";

class InstalledProgramE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    write_steady_gtk_settings(h.home() / ".config");
    write_grammar(work() / "phrases.txt", {PHRASE});
  }
  void TearDown() override {
    if (HasFailure())
      std::cout << "startup.log:\n"
                << read_text(h.log()) << "\ncrash.log:\n"
                << read_text(folder() / "crash.log") << "\nbackend:\n"
                << (backend ? backend->output() : "") << std::endl;
  }

  fs::path work() const { return h.dir / "work"; }
  fs::path folder() const { return h.program_folder(); }
  Json settings() const {
    return Json::parse(read_text(folder() / "settings.json"), nullptr, false);
  }
  Json account() const {
    const Json s = settings();
    return s.is_object() && s.contains("account") && s["account"].is_object() ? s["account"]
                                                                              : Json::object();
  }
  // The stored account without its protected token, which every save seals anew; whether the
  // token still opens shows in the service's answer to the silent re-authentication.
  Json account_shown() const {
    Json a = account();
    const bool sealed = a.contains("token_protected") && a["token_protected"].is_string() &&
                        !a["token_protected"].get<std::string>().empty();
    a.erase("token_protected");
    a["sealed token"] = sealed;
    return a;
  }
  // The history folder's records, by file name, as their text on disk.
  std::map<std::string, std::string> history() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder() / "history", ec), end; !ec && it != end;
         it.increment(ec))
      out[it->path().filename().string()] = read_text(it->path());
    return out;
  }
  // The texts of the history's records.
  std::vector<std::string> history_texts() const {
    std::vector<std::string> out;
    for (const auto& [name, text] : history()) {
      if (fs::path(name).extension() != ".json") continue;
      const Json r = Json::parse(text, nullptr, false);
      if (r.is_object()) out.push_back(r.value("text", ""));
    }
    return out;
  }
  // The program's visible window once its page has drawn itself; 0 when it never shows.
  Window wait_for_page(pid_t pid) {
    std::optional<Window> w;
    if (!eventually([&] { return (w = x.the_visible_window(pid)).has_value(); }, START_LIMIT))
      return 0;
    if (!eventually([&] { return h.logged("get_state() called by the UI"); }, START_LIMIT))
      return 0;
    return wait_screen_settled(*w, std::nullopt, STEP_LIMIT) ? *w : 0;
  }

  Home h;
  apptest::XView x;
  desktop::SniWatcherProcess tray;
  std::unique_ptr<BackendProgram> backend;
};

TEST_F(InstalledProgramE2E, SignsInDictatesAndKeepsItAllThroughAnUpdateWhileRunning) {
  ASSERT_TRUE(fs::exists(BUILT_INSTALLER)) << "the build makes " << BUILT_INSTALLER;
  ASSERT_TRUE(tray.wait_line("ready", STEP_LIMIT)) << "the tray host did not start";
  backend = std::make_unique<BackendProgram>(work(), work() / "phrases.txt", "TOVALEN_TEST_MARK=i");
  const int port = backend->wait_port(START_LIMIT);
  ASSERT_NE(port, 0) << backend->output();
  h.set_env("TOVALEN_SITE", "http://127.0.0.1:" + std::to_string(port));
  const int version = std::stoi(read_text(SOURCE / "ui/version.txt"));
  const std::string newer = std::to_string(version + 1);
  const fs::path update = newer_installer(h.dir.path, newer);
  ASSERT_FALSE(update.empty()) << "the newer build's installer was not made";

  std::string out;
  ASSERT_EQ(h.run_to_end({BUILT_INSTALLER.string(), "--no-start"}, out), 0) << out;
  const std::string program = exec_program(read_text(h.menu_entry()));
  ASSERT_EQ(program, (folder() / "tovalen").string());
  const pid_t first = h.spawn({program}, h.dir / "first.out");
  ASSERT_GT(first, 0);
  const Window w = wait_for_page(first);
  ASSERT_NE(w, 0u) << read_text(h.dir / "first.out");

  // Registered through the page with the keyboard: the e-mail field has the focus; a new
  // address brings the register form, its name field focused, then phone and PIN.
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(w)}));
  ASSERT_TRUE(type_text(EMAIL));
  std::string before = window_pixels(w);
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(wait_screen_settled(w, before, STEP_LIMIT)) << "no new screen after the e-mail";
  ASSERT_TRUE(type_text(NAME));
  ASSERT_TRUE(press("Tab"));
  ASSERT_TRUE(type_text(PHONE));
  ASSERT_TRUE(press("Tab"));
  ASSERT_TRUE(type_text(PIN));
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(eventually([&] { return account().value("email", "") == EMAIL; }))
      << read_text(folder() / "settings.json");
  EXPECT_NE(backend->output().find("[account] registered " + EMAIL), std::string::npos);
  ASSERT_TRUE(eventually([&] { return h.logged("loop: imports done; now listening for hotkeys"); }))
      << read_text(h.log());

  // A dictation with the shortcut held, into another program's field.
  {
    tovalen::testing::TextField field;
    ASSERT_TRUE(field.ready()) << "the text field never got the focus";
    const fs::path wav = speech_wav(work(), PHRASE);
    HeldKeys keys(SHORTCUT);
    ASSERT_TRUE(keys.held());
    ASSERT_TRUE(eventually([&] { return h.logged("recording start (lang=en)"); }))
        << read_text(h.log());
    ASSERT_TRUE(eventually(microphone_open)) << "the program never opened the microphone";
    ASSERT_TRUE(play_into_microphone(wav));
    keys.release();
    EXPECT_EQ(field.wait_for(PHRASE), PHRASE) << read_text(h.log());
  }
  // The record holds the text; its audio goes once the text is in.
  ASSERT_TRUE(eventually([&] {
    return history_texts() == std::vector<std::string>{PHRASE} && history().size() == 1;
  })) << "history: "
      << history().size() << " files";
  const std::map<std::string, std::string> history_before = history();
  const Json account_before = account_shown();
  ASSERT_EQ(account_before.value("sealed token", false), true) << account().dump();
  const std::string hotkey_before = settings().value("hotkey_en", "");
  ASSERT_FALSE(hotkey_before.empty());

  // The newer build installed over the running one: asked to quit through its channel, the old
  // copy ends on its own (no signal), and the new one starts from the same folder.
  const fs::path install_log = h.dir / "update.log";
  ASSERT_EQ(h.run_to_end({update.string(), "/LOG=" + install_log.string()}, out), 0) << out;
  int status = -1;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its own console: it took the request and ended as its tray's Quit ends it.
  const std::string console = read_text(h.dir / "first.out");
  const auto asked = console.find("  relaunch: asked to quit\n");
  ASSERT_NE(asked, std::string::npos) << console;
  EXPECT_NE(console.find("  GUI loop returned: window closed\n", asked), std::string::npos)
      << console;
  const std::string installed = read_text(install_log);
  EXPECT_NE(installed.find("asking the running Tovalen to quit"), std::string::npos) << installed;
  EXPECT_EQ(installed.find("SIGTERM"), std::string::npos) << installed;
  EXPECT_NE(installed.find("installed version " + newer), std::string::npos) << installed;

  // The new version says so, on the desktop's notification server too, and is still signed in:
  // its stored account is confirmed with the service.
  const auto notice = tray.wait_line("notify ", START_LIMIT);
  ASSERT_TRUE(notice.has_value()) << read_text(h.log());
  EXPECT_EQ(*notice,
            "notify \u2713 Tovalen updated\tUpdated to v" + newer + " \u2014 ready to dictate.");
  EXPECT_TRUE(h.logged("updated: " + std::to_string(version) + " -> " + newer))
      << read_text(h.log());
  EXPECT_TRUE(eventually([&] { return h.logged("re-auth done: ok=true"); }, START_LIMIT))
      << read_text(h.log());
  std::vector<pid_t> now;
  EXPECT_TRUE(eventually([&] { return (now = h.installed_running()).size() == 1; }));
  EXPECT_EQ(read_text(folder() / "ui/version.txt"), newer + "\n");
  EXPECT_EQ(account_shown(), account_before);
  EXPECT_EQ(settings().value("hotkey_en", ""), hotkey_before);
  // Stored once the notice is out.
  EXPECT_TRUE(eventually([&] { return settings().value("last_version", "") == newer; }))
      << read_text(folder() / "settings.json");
  EXPECT_EQ(history(), history_before);

  // The uninstaller ends it the same way and leaves the user's settings and history.
  ASSERT_EQ(h.run_to_end({(folder() / "uninstall").string()}, out), 0) << out;
  EXPECT_EQ(out.find("SIGTERM"), std::string::npos) << out;
  EXPECT_TRUE(h.installed_running().empty());
  for (const fs::path& gone :
       {folder() / "tovalen", folder() / "tovalen-app", folder() / "ui", folder() / "uninstall",
        folder() / "tovalen.png", h.menu_entry(), h.icon()})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(account_shown(), account_before);
  EXPECT_EQ(history(), history_before);
}

}  // namespace
}  // namespace tovalen::pagee2e
