// The Windows dictation end to end under Wine: the real tovalen.exe, signed in through the real
// account service, a real Wine EDIT field of this process focused (Wine reports key states only
// while one of its own windows has the focus), the shortcut held with SendInput, espeak-ng's
// speech played into the private desktop's virtual microphone, which the program records through
// WASAPI; the local backend on Linux (tovalen-backend, started by scripts/test-windows with the
// phrase's grammar) transcribes it over the live stream, and the text lands in the field while
// the user's clipboard comes back.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/api.h"
#include "base/utf16.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tests/win32/support/edit_window.h"
#include "tests/win32/support/program_copy.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using test::eventually;

constexpr const wchar_t* PHRASE = L"hello world this is a test";
constexpr const char* USERS_TEXT = "the user's own text";
constexpr DWORD PLAYER_LIMIT_MS = 60000;  // bounds a broken run only

std::string env(const char* name) {
  auto v = make_system_info()->env(name);
  if (!v || v->empty()) throw std::runtime_error(std::string("the test stage sets ") + name);
  return *v;
}

void keys(std::initializer_list<WORD> vks, bool up) {
  std::vector<INPUT> in;
  for (WORD vk : vks) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  }
  ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// Plays the stage's speech file to its end through the Windows sound API, in a process of its
// own, on the default output device: the test stage makes the virtual microphone's sink the
// sound server's default.
const test::ChildRole SPEAKER_ROLE(L"speak_into_microphone", [] {
  const std::filesystem::path wav = test::stage_folder("TOVALEN_TEST_SPEECH_WAV");
  return ::PlaySoundW(wav.wstring().c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT) ? 0
                                                                                               : 1;
});

bool play_speech(const std::filesystem::path& dir) {
  test::WinChild speaker = test::WinChild::role(L"speak_into_microphone", dir);
  return speaker.wait(std::chrono::milliseconds(PLAYER_LIMIT_MS)) == 0;
}

TEST(WinDictation, AHeldShortcutTypesTheSpokenPhraseIntoAWineField) {
  const std::string site = "http://127.0.0.1:" + env("TOVALEN_TEST_BACKEND_PORT");
  test::ProgramCopy program(site);
  {
    // Signed in as the page would do it, the token under this user's DPAPI; the live stream on
    // the same backend.
    Api api(make_platform(), AppPaths{program.dir.path, program.dir.path});
    api.site = site;
    const std::string email = "wine-" + std::to_string(::GetTickCount64()) + "@example.org";
    const Json reg = api.account_register(email, "Wine", "+1 555", "4821");
    ASSERT_EQ(reg["ok"], true) << reg.dump();
    api.cfg.set("supabase_url", site);
    api.cfg.save();
  }

  test::EditWindow field;
  ASSERT_TRUE(field.take_focus());
  auto clip = make_clipboard();
  clip->write_text(USERS_TEXT);

  test::WinChild& running = program.start();
  ASSERT_TRUE(eventually([&] { return program.log_has("now listening for hotkeys"); }))
      << program.log() << running.output();
  // The program's start may have taken the focus; the user clicks back into the field.
  ASSERT_TRUE(field.take_focus());

  keys({VK_CONTROL, VK_MENU, 'E'}, false);
  ASSERT_TRUE(eventually([&] { return program.log_has("recording start (lang=en)"); }))
      << program.log();
  ASSERT_TRUE(eventually([&] { return program.log_has("stream: live streaming engaged"); }))
      << program.log();
  const bool played = play_speech(program.dir.path);
  keys({'E', VK_MENU, VK_CONTROL}, true);
  ASSERT_TRUE(played);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, 30s))
      << utf8_of_utf16(field.text()) << "\n"
      << program.log();
  EXPECT_FALSE(program.log_has("falling back to upload")) << program.log();
  EXPECT_TRUE(eventually([&] { return clip->read_text() == USERS_TEXT; })) << clip->read_text();

  ASSERT_TRUE(test::ProgramCopy::quit_through_tray());
  EXPECT_EQ(running.wait(test::PROGRAM_LIMIT), 0) << program.log();
}

}  // namespace
}  // namespace tovalen
