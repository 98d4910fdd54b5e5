// Text goes only where another program's window has the focus, on a real desktop: paste-last
// called from our own window hides it and pastes into the GTK field that had the focus before,
// and a dictation made while our own window has the focus types nothing, the text going to the
// page.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "history/history_store.h"
#include "platform/keyboard.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/own_window_status.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using testing::DictationRig;
using testing::eventually;
using testing::REC_STATUS;
using testing::release_keys;
using testing::TempDir;
using testing::TextField;
using testing::TYPED_STATUS;
using testing::xdo;

const std::string PHRASE = "please type this sentence";
const std::string PASTED = "pasted from the history";
using test::OWN_WINDOW_STATUS;

// A real GTK text field that counts as our own window: its top-level window carries this
// process's id in _NET_WM_PID, as the main window does. The main window's hide unmaps it.
class OwnField {
 public:
  OwnField() {
    if (!field.ready()) return;
    // Just made, it has the focus.
    win_ = pagee2e::output_of({"xdotool", "getactivewindow"});
    while (!win_.empty() && (win_.back() == '\n' || win_.back() == ' ')) win_.pop_back();
    if (win_.empty()) return;
    ready_ = testing::run_bounded({"xprop", "-id", win_, "-f", "_NET_WM_PID", "32c", "-set",
                                   "_NET_WM_PID", std::to_string(getpid())}) == 0;
  }
  bool ready() const { return ready_; }
  bool focused() const {
    std::string active = pagee2e::output_of({"xdotool", "getactivewindow"});
    while (!active.empty() && (active.back() == '\n' || active.back() == ' ')) active.pop_back();
    return active == win_;
  }
  bool focus() {
    return xdo({"windowactivate", "--sync", win_}) == 0 && eventually([&] { return focused(); });
  }
  void hide() { xdo({"windowunmap", "--sync", win_}); }

  TextField field;

 private:
  std::string win_;
  bool ready_ = false;
};

class FocusE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend::backend_log_mute(true);
    live = new testing::LiveMicrophone;
    speech_dir = new TempDir;
    speech = testing::speech_wav(*speech_dir, "phrase", PHRASE);
    rig = new DictationRig(std::make_shared<backend::TranscribeService>(
        std::make_shared<backend::Recognizer>(std::vector<std::string>{PHRASE})));
    rig->api->_ensure_listening();
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
    delete speech_dir;
    speech_dir = nullptr;
    delete live;
    live = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(live->ready()) << "the virtual microphone is not playing";
    ASSERT_TRUE(rig->wait_quiet());
    rig->window->on_hide = [this] { ours.hide(); };
  }
  void TearDown() override {
    rig->window->on_hide = nullptr;
    release_keys();
    EXPECT_TRUE(rig->wait_quiet());
  }

  static testing::LiveMicrophone* live;
  static TempDir* speech_dir;
  static std::string speech;
  static DictationRig* rig;
  OwnField ours;
};
testing::LiveMicrophone* FocusE2E::live = nullptr;
TempDir* FocusE2E::speech_dir = nullptr;
std::string FocusE2E::speech;
DictationRig* FocusE2E::rig = nullptr;

TEST_F(FocusE2E, PasteLastFromOurWindowPastesIntoTheFieldThatHadTheFocusBefore) {
  ASSERT_TRUE(ours.ready());
  TextField field;
  ASSERT_TRUE(field.ready());
  const std::string id =
      rig->api->history.store().begin("en", 1000, 1.0, std::string(44, '\0'), 1000);
  rig->api->history.store().landed(id, PASTED, 2000);
  ASSERT_TRUE(ours.focus()) << "our window never got the focus";
  EXPECT_TRUE(make_keyboard()->focus_is_ours());

  EXPECT_EQ(rig->api->paste_last(), (Json{{"ok", true}}));
  EXPECT_EQ(field.wait_for(PASTED), PASTED);
  EXPECT_EQ(ours.field.text(), "") << "pasted into our own window";
}

TEST_F(FocusE2E, ADictationWhileOurWindowHasTheFocusTypesNothing) {
  ASSERT_TRUE(ours.ready());
  ASSERT_TRUE(ours.focused());
  const std::size_t mark = rig->push_mark();
  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(rig->wait_status(mark, REC_STATUS)) << "no recording after the press";
  EXPECT_TRUE(testing::play_into_microphone(speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);
  ASSERT_TRUE(rig->wait_status(mark, OWN_WINDOW_STATUS, 60s))
      << "status: " << rig->statuses(mark).back();
  ASSERT_TRUE(rig->wait_quiet());
  const auto pushes = rig->pushes(mark);
  EXPECT_NE(std::find(pushes.begin(), pushes.end(),
                      std::pair<std::string, std::string>{"appLast", PHRASE}),
            pushes.end());
  EXPECT_FALSE(rig->has_status(mark, TYPED_STATUS));
  EXPECT_EQ(ours.field.text(), "") << "typed into our own window";
}

}  // namespace
}  // namespace tovalen
