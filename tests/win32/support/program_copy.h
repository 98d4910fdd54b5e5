#pragma once
// The real tovalen.exe in a private program folder of its own (its settings, startup.log and
// crash.log live beside it, and a ui/ folder beside it makes that its resource folder), started
// as a child with its own relaunch port and service addresses, and ended through its tray
// menu's Quit as a user ends it.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/support/stage_paths.h"
#include "tests/win32/support/win_child.h"
#include "tests/win32/support/win_free_port.h"

namespace tovalen::test {

inline constexpr const wchar_t* PROGRAM_TRAY_CLASS = L"TovalenTrayWindow";
inline constexpr const wchar_t* PROGRAM_TRAY_NAME = L"Quorvik";
inline constexpr UINT PROGRAM_TRAY_MESSAGE = WM_APP + 1;         // as the icon asks the shell for
inline constexpr auto PROGRAM_LIMIT = std::chrono::seconds(30);  // bounds a broken run only

inline void press_key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, in, sizeof(INPUT));
}

class ProgramCopy {
 public:
  // `site`: the account and transcription functions' base address.
  explicit ProgramCopy(const std::string& site)
      : site_(site), ipc_port_(win_free_port()), update_port_(win_free_port()) {
    // Wine starts its desktop process (explorer.exe, which also hosts the tray) from the first
    // process that needs it, handing it that process's standard handles: started from the
    // program, it would hold the program's output pipe open after the program ends.
    ::GetDesktopWindow();
    std::filesystem::copy_file(stage_folder("TOVALEN_TEST_PROGRAM"), dir.path / "tovalen.exe");
    std::filesystem::copy(windows_path_of_unix(TOVALEN_SOURCE_DIR) / "ui", dir.path / "ui",
                          std::filesystem::copy_options::recursive);
  }
  ~ProgramCopy() {
    for (auto& c : children_) c->kill();
  }

  // Starts one more copy of the program in the folder; answers it.
  WinChild& start() {
    const auto n = [](int v) { return std::to_wstring(v); };
    children_.push_back(std::make_unique<WinChild>(
        dir.path / "tovalen.exe", L"", dir.path,
        std::vector<std::wstring>{
            L"TOVALEN_IPC_PORT=" + n(ipc_port_),
            L"TOVALEN_SITE=" + std::wstring(site_.begin(), site_.end()),
            // Nothing answers there: no update is found while a test runs.
            L"TOVALEN_UPDATE_URL=http://127.0.0.1:" + n(update_port_) + L"/manifest.json"}));
    return *children_.back();
  }

  std::string log() const {
    std::ifstream in(dir.path / "startup.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  // The running copy's tray window, or null.
  static HWND tray_window() { return ::FindWindowW(PROGRAM_TRAY_CLASS, PROGRAM_TRAY_NAME); }

  // Opens the tray menu with a right click and chooses its last item, Quit, with the keyboard.
  static bool quit_through_tray() {
    HWND tray = tray_window();
    if (!tray) return false;
    ::PostMessageW(tray, PROGRAM_TRAY_MESSAGE, 0, MAKELPARAM(WM_RBUTTONUP, 1));
    if (!eventually([] {
          HWND m = ::FindWindowW(L"#32768", nullptr);
          return m && ::IsWindowVisible(m);
        }))
      return false;
    press_key(VK_UP);  // from no selection to the last item
    press_key(VK_RETURN);
    return true;
  }

  TempDir dir;

 private:
  std::string site_;
  int ipc_port_;
  int update_port_;
  std::vector<std::unique_ptr<WinChild>> children_;
};

}  // namespace tovalen::test
