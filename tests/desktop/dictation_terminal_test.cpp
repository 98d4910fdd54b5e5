// Whole dictations into terminal emulators on a real desktop, and the user's clipboard after
// the program has ended. The terminal runs `cat > FILE`, so the file holds exactly what reached
// it: xterm has no key that pastes the clipboard (the text is typed key by key), st pastes it
// with ctrl+shift+v (its ctrl+v would pass the next key to the shell). The shortcut is made of
// modifiers alone, which a terminal turns into no character.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "platform/keyboard.h"
#include "tests/desktop/support/clipboard_manager.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/text_field.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using testing::clipboard_out;
using testing::DictationRig;
using testing::eventually;
using testing::play_into_microphone;
using testing::read_file;
using testing::REC_STATUS;
using testing::release_keys;
using testing::run_bounded;
using testing::TempDir;
using testing::TextField;
using testing::TYPED_STATUS;
using testing::UserClipboard;
using testing::xdo;

const std::string SHORTCUT = "ctrl+shift";

const std::string PHRASE = "please type this sentence";
const std::string OTHER_PHRASE = "good morning everyone";
const std::string USER_TEXT = "the user's own words \u05e9\u05dc\u05d5\u05dd";

// One rig, its microphone and its speech for a suite; the rig ends with the suite.
class DictationSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend::backend_log_mute(true);
    live = new testing::LiveMicrophone;
    speech_dir = new TempDir;
    service = std::make_shared<backend::TranscribeService>(
        std::make_shared<backend::Recognizer>(std::vector<std::string>{PHRASE, OTHER_PHRASE}));
  }
  static void TearDownTestSuite() {
    service.reset();
    delete speech_dir;
    speech_dir = nullptr;
    delete live;
    live = nullptr;
  }

  static std::unique_ptr<DictationRig> listening_rig() {
    auto rig = std::make_unique<DictationRig>(service);
    rig->api->cfg.set("hotkey_en", SHORTCUT);
    rig->api->_ensure_listening();
    return rig;
  }

  static std::string speech(const std::string& phrase) {
    return testing::speech_wav(*speech_dir, phrase == PHRASE ? "one" : "two", phrase);
  }

  // Holds the shortcut while `phrase` plays into the microphone, lets go, and waits until the
  // dictation has typed and ended (its clipboard restore included).
  static void dictate(DictationRig& rig, const std::string& phrase) {
    const std::string wav = speech(phrase);
    const std::size_t pmark = rig.push_mark(), tmark = rig.title_mark();
    ASSERT_EQ(xdo({"keydown", "ctrl", "shift"}), 0);
    ASSERT_TRUE(rig.wait_status(pmark, REC_STATUS)) << "no recording after the press";
    EXPECT_TRUE(play_into_microphone(wav));
    ASSERT_EQ(xdo({"keyup", "shift", "ctrl"}), 0);
    ASSERT_TRUE(rig.wait_status(pmark, TYPED_STATUS, 30s)) << "nothing typed";
    ASSERT_TRUE(rig.wait_ended(tmark));
  }

  void SetUp() override { ASSERT_TRUE(live->ready()) << "the virtual microphone is not playing"; }
  void TearDown() override {
    release_keys();
    run_bounded({"setxkbmap", "us"});
  }

  static testing::LiveMicrophone* live;
  static TempDir* speech_dir;
  static std::shared_ptr<backend::TranscribeService> service;
};
testing::LiveMicrophone* DictationSuite::live = nullptr;
TempDir* DictationSuite::speech_dir = nullptr;
std::shared_ptr<backend::TranscribeService> DictationSuite::service;

// A terminal emulator running `cat > FILE`, ended by its PID.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& command, const std::string& program)
      : file_(dir_.file("typed.txt")) {
    std::vector<std::string> argv = {"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), {"-e", "sh", "-c", "cat > '" + file_ + "'"});
    child_ = std::make_unique<testing::Child>(argv);
    auto kb = make_keyboard();
    // Up, with the focus, and cat listening (it made the file). Under load the window manager
    // may map the window without focusing it; then the test gives it the focus, as a click would.
    const auto asked_at = std::chrono::steady_clock::now() + 3s;
    focused_ = eventually(
        [&] {
          for (const std::string& n : kb->focused_app())
            if (n == program) return read_file(file_).has_value();
          if (std::chrono::steady_clock::now() > asked_at)
            xdo({"search", "--onlyvisible", "--classname", program, "windowactivate"});
          return false;
        },
        20s);
  }
  bool focused() const { return focused_; }
  std::string text() const { return read_file(file_).value_or(""); }

 private:
  TempDir dir_;
  std::string file_;
  std::unique_ptr<testing::Child> child_;
  bool focused_ = false;
};

class DictationTerminal : public DictationSuite {
 protected:
  static void SetUpTestSuite() {
    DictationSuite::SetUpTestSuite();
    rig = listening_rig().release();
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
    DictationSuite::TearDownTestSuite();
  }
  void SetUp() override {
    DictationSuite::SetUp();
    ASSERT_TRUE(rig->api->_listening.load());
    ASSERT_TRUE(rig->wait_quiet());
  }
  static DictationRig* rig;
};
DictationRig* DictationTerminal::rig = nullptr;

TEST_F(DictationTerminal, ThePhraseReachesEachTerminalUnderEachLayout) {
  struct Case {
    std::vector<std::string> command;
    std::string program;  // the WM_CLASS instance it goes by
    std::string layout;
  } cases[] = {
      {{"xterm", "-u8"}, "xterm", "us"},
      {{"stterm"}, "st-256color", "us"},
      // Hebrew only: no Latin letter on any key, for the typed text nor for the paste's "v".
      {{"xterm", "-u8"}, "xterm", "il"},
      {{"stterm"}, "st-256color", "il"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " under " + c.layout);
    ASSERT_EQ(run_bounded({"setxkbmap", c.layout}), 0);
    UserClipboard user(USER_TEXT);
    ASSERT_TRUE(user.owned());
    Terminal terminal(c.command, c.program);
    ASSERT_TRUE(terminal.focused()) << "the terminal did not come up with the focus";

    dictate(*rig, PHRASE);
    if (HasFatalFailure()) return;
    // cat hands the line to the file once it ends.
    ASSERT_EQ(xdo({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return terminal.text() == PHRASE + "\n"; }, 10s))
        << "the file holds \"" << terminal.text() << "\"";
    EXPECT_TRUE(eventually([] { return clipboard_out() == USER_TEXT; }, 5s))
        << "clipboard holds " << clipboard_out().value_or("(nothing)");
  }
}

// After a dictation the program holds the user's clipboard content; once it has ended, the
// desktop's clipboard manager serves it.
class ClipboardAfterTheEnd : public DictationSuite {};

TEST_F(ClipboardAfterTheEnd, TheUsersTextAndImageOutliveTheProgram) {
  testing::ClipboardManager manager;
  ASSERT_TRUE(manager.running());
  TempDir dir;
  const std::string png_file = dir.file("user.png");
  ASSERT_EQ(
      run_bounded({"convert", "-size", "48x32", "xc:blue", "+noise", "Random", "png:" + png_file}),
      0);
  const std::string png = read_file(png_file).value_or("");
  ASSERT_FALSE(png.empty());
  struct Case {
    std::string target, data;  // target "" is text
  } cases[] = {{"", USER_TEXT}, {"image/png", png}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.empty() ? "text" : c.target);
    auto rig = listening_rig();
    TextField field;
    ASSERT_TRUE(field.ready());
    {
      UserClipboard user(c.data, c.target);
      ASSERT_TRUE(user.owned());
      dictate(*rig, OTHER_PHRASE);
      if (HasFatalFailure()) return;
      EXPECT_EQ(field.wait_for(OTHER_PHRASE), OTHER_PHRASE);
      ASSERT_TRUE(eventually([&] { return clipboard_out(c.target) == c.data; }, 5s))
          << "the dictation did not put the user's clipboard back";
    }  // the user's own program has ended: the content lives in ours alone
    rig->api->typist._hand_over_clipboard();
    rig.reset();  // our program ends
    EXPECT_NE(testing::clipboard_owner(), 0u) << "no one holds the clipboard";
    EXPECT_TRUE(eventually([&] { return clipboard_out(c.target) == c.data; }, 5s))
        << "the clipboard holds " << clipboard_out(c.target).value_or("(nothing)").size()
        << " bytes";
  }
}

}  // namespace
}  // namespace tovalen
