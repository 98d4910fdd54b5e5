// The keyboard facility on Win32: key state from GetAsyncKeyState on virtual keys, keys and
// text sent with SendInput, the next combination captured by a low-level keyboard hook on a
// thread of its own with its own message loop, and the hot-key probe as RegisterHotKey. An idle
// listener sleeps until a key event, which another low-level hook tells of.
// The key vocabulary first: windows.h defines its MOD_* names as macros.
#include "platform/key_names.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/keyboard.h"
#include "platform/win32/key_event_hook.h"

namespace tovalen {

namespace {

// A key sent while the user still holds a modifier that is not part of it reaches the program
// as another combination (a paste as ctrl+alt+v): the user may keep the modifiers of a shortcut
// down a little after letting go of its letter. Sending waits this long at most for them.
constexpr auto MODIFIER_RELEASE_WAIT = std::chrono::seconds(2);
constexpr auto MODIFIER_POLL = std::chrono::milliseconds(5);
// The id of the probe's hot key on the probing thread; released before the probe returns.
constexpr int PROBE_HOTKEY_ID = 0x7a11;
constexpr int VK_COUNT = 256;

// The virtual keys whose state answers for a canonical name (a modifier means either side).
std::vector<int> state_vks(const std::string& canonical) {
  if (canonical == "ctrl") return {VK_CONTROL};
  if (canonical == "alt") return {VK_MENU};
  if (canonical == "shift") return {VK_SHIFT};
  if (canonical == "win") return {VK_LWIN, VK_RWIN};
  if (canonical == "backspace") return {VK_BACK};
  if (auto vk = _vk_of(canonical)) return {*vk};
  return {};
}

std::vector<int> vks_of_name(const std::string& name) {
  const std::string canonical = canonical_key_name(name);
  std::vector<int> vks = canonical.empty() ? std::vector<int>{} : state_vks(canonical);
  if (vks.empty()) throw KeyboardError("unknown key name: \"" + name + "\"");
  return vks;
}

// The virtual key that sends a canonical name (the left one of a modifier pair).
int vk_to_send(const std::string& canonical) {
  if (canonical == "ctrl") return VK_LCONTROL;
  if (canonical == "alt") return VK_LMENU;
  if (canonical == "shift") return VK_LSHIFT;
  if (canonical == "win") return VK_LWIN;
  return vks_of_name(canonical).front();
}

// The canonical name of a virtual key as a capture reports it; empty for keys outside the
// vocabulary.
std::string name_of_vk(DWORD vk) {
  switch (vk) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
      return "ctrl";
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
      return "alt";
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
      return "shift";
    case VK_LWIN:
    case VK_RWIN:
      return "win";
    case VK_BACK:
      return "backspace";
  }
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    return std::string(1, static_cast<char>(vk >= 'A' ? vk - 'A' + 'a' : vk));
  if (vk >= VK_F1 && vk <= VK_F12) return "f" + std::to_string(vk - VK_F1 + 1);
  for (const auto& [name, code] : VK_NAMES)
    if (static_cast<DWORD>(code) == vk) return canonical_key_name(name);
  return "";
}

bool extended_vk(int vk) {
  switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
      return true;
  }
  return false;
}

INPUT key_input(int vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended_vk(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

INPUT unicode_input(wchar_t unit, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = unit;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

void send_inputs(std::vector<INPUT>& inputs, const std::string& what) {
  if (inputs.empty()) return;
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size())
    throw KeyboardError("keyboard: SendInput of " + what +
                        " failed: " + win_error_text(GetLastError()));
}

bool vk_down(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

class WinKeySnapshot : public KeySnapshot {
 public:
  WinKeySnapshot() {
    for (int vk = 1; vk < VK_COUNT; ++vk) down_[vk] = vk_down(vk);
  }
  bool is_down(const std::string& name) const override {
    for (int vk : vks_of_name(name))
      if (down_[vk]) return true;
    return false;
  }

 private:
  std::array<bool, VK_COUNT> down_{};
};

// What the hook of one capture sees. The hook procedure takes no user data: it finds its capture
// through the thread it runs on, which is the capture's own.
struct Capture {
  std::array<bool, VK_COUNT> down{};
  std::string combo;
};
thread_local Capture* t_capture = nullptr;

LRESULT CALLBACK capture_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && t_capture) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const bool press = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
    const std::string name = name_of_vk(k->vkCode);
    if (k->vkCode < VK_COUNT) {
      const bool repeat = press && t_capture->down[k->vkCode];
      t_capture->down[k->vkCode] = press;
      if (press && !repeat && !name.empty() && !is_modifier_key(name) && t_capture->combo.empty()) {
        auto held = [&](std::initializer_list<int> vks) {
          for (int vk : vks)
            if (t_capture->down[vk] || vk_down(vk)) return true;
          return false;
        };
        t_capture->combo =
            compose_combo(held({VK_LCONTROL, VK_RCONTROL}), held({VK_LMENU, VK_RMENU}),
                          held({VK_LSHIFT, VK_RSHIFT}), held({VK_LWIN, VK_RWIN}), name);
        PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The program that owns a window: its executable's file name, and the window's class.
std::vector<std::string> names_of_window(HWND w) {
  std::vector<std::string> names;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(p, 0, path, &size)) {
      std::wstring full(path, size);
      std::size_t slash = full.find_last_of(L"\\/");
      names.push_back(utf8_of_utf16(slash == std::wstring::npos ? full : full.substr(slash + 1)));
    }
    CloseHandle(p);
  }
  wchar_t cls[256];
  if (int n = GetClassNameW(w, cls, static_cast<int>(std::size(cls))); n > 0)
    names.push_back(utf8_of_utf16(std::wstring_view(cls, static_cast<std::size_t>(n))));
  return names;
}

class WinKeyboard : public Keyboard {
 public:
  bool is_down(const std::string& name) override {
    for (int vk : vks_of_name(name))
      if (vk_down(vk)) return true;
    return false;
  }

  // The events counted before the state is read are the ones this snapshot has seen.
  std::unique_ptr<KeySnapshot> snapshot() override {
    if (hook_.running()) {
      // An event the key state does not show yet is left unseen, so that the next wait ends at
      // once and its snapshot looks again (under load the state lagged the hook by more than
      // the settle time, and the listener then slept through a press).
      const std::uint64_t events = hook_.events();
      seen_ = hook_.settle() || events == 0 ? events : events - 1;
    }
    return std::make_unique<WinKeySnapshot>();
  }

  // Until a key event after the last snapshot; without the hook, the poll's sleep.
  void wait_for_key_event(double poll, double longest) override {
    if (!hook_.start()) {
      wait(poll);
      return;
    }
    hook_.wait_past(seen_.load(), std::chrono::duration<double>(longest));
  }

  // Nobody asks for a while: the hook would only slow every key of the system down.
  void stop_watching() override { hook_.stop(); }

  void send(const std::string& combo) override {
    std::vector<std::string> parts;
    for (const std::string& raw : split_combo(combo)) {
      std::string c = canonical_key_name(raw);
      if (c.empty()) throw KeyboardError("unknown key name: \"" + raw + "\" in \"" + combo + "\"");
      parts.push_back(std::move(c));
    }
    std::vector<int> vks;
    for (const auto& p : parts) vks.push_back(vk_to_send(p));
    wait_other_modifiers_up(parts);
    std::vector<INPUT> inputs;
    for (int vk : vks) inputs.push_back(key_input(vk, true));
    for (auto it = vks.rbegin(); it != vks.rend(); ++it) inputs.push_back(key_input(*it, false));
    std::lock_guard lock(send_mu_);
    send_inputs(inputs, "\"" + combo + "\"");
  }

  void type_text(const std::string& text) override {
    std::wstring wide;
    try {
      wide = utf16_of_utf8(text);
    } catch (const std::exception& e) {
      throw KeyboardError(std::string("keyboard: text to type is not UTF-8: ") + e.what());
    }
    if (wide.empty()) return;
    // A character typed while a modifier is held would reach the program as a shortcut.
    wait_other_modifiers_up({});
    std::vector<INPUT> inputs;
    for (wchar_t unit : wide) {
      if (unit == L'\r') continue;
      if (unit == L'\n' || unit == L'\t') {
        const int vk = unit == L'\n' ? VK_RETURN : VK_TAB;
        inputs.push_back(key_input(vk, true));
        inputs.push_back(key_input(vk, false));
        continue;
      }
      inputs.push_back(unicode_input(unit, true));
      inputs.push_back(unicode_input(unit, false));
    }
    std::lock_guard lock(send_mu_);
    send_inputs(inputs, "text");
  }

  std::vector<std::string> focused_app() override {
    try {
      HWND w = GetForegroundWindow();
      return w ? names_of_window(w) : std::vector<std::string>{};
    } catch (...) {
      return {};
    }
  }

  bool focus_is_ours() override {
    HWND w = GetForegroundWindow();
    DWORD pid = 0;
    if (w) GetWindowThreadProcessId(w, &pid);
    return w && pid == GetCurrentProcessId();
  }

  std::string wait_combo() override {
    // The hook's thread runs the message loop the hook needs; this one waits for its answer.
    auto result = std::make_shared<std::promise<std::string>>();
    auto answer = result->get_future();
    start_thread("key-capture", [result] {
      try {
        Capture capture;
        // Keys already held when the wait begins still count as modifiers of the combination.
        for (int vk = 1; vk < VK_COUNT; ++vk) capture.down[vk] = vk_down(vk);
        t_capture = &capture;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, capture_hook, GetModuleHandleW(nullptr), 0);
        if (!hook) {
          t_capture = nullptr;
          throw KeyboardError("keyboard: SetWindowsHookExW(WH_KEYBOARD_LL) failed: " +
                              win_error_text(GetLastError()));
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        UnhookWindowsHookEx(hook);
        t_capture = nullptr;
        if (capture.combo.empty()) throw KeyboardError("keyboard: the key capture ended early");
        result->set_value(capture.combo);
      } catch (...) {
        result->set_exception(std::current_exception());
      }
    });
    return answer.get();
  }

  bool try_hotkey(const std::vector<std::string>& modifiers, const std::string& key) override {
    unsigned mods = MOD_NOREPEAT;
    for (const auto& m : modifiers) {
      auto bit = mod_bit(canonical_key_name(m));
      if (!bit) throw KeyboardError("unknown modifier: \"" + m + "\"");
      mods |= *bit;
    }
    const std::string canonical = canonical_key_name(key);
    auto vk = canonical == "backspace" ? std::optional<int>(VK_BACK) : _vk_of(canonical);
    if (!vk) throw KeyboardError("unknown key name: \"" + key + "\"");
    // A thread's hot key belongs to that thread; this one registers it and lets go at once.
    if (RegisterHotKey(nullptr, PROBE_HOTKEY_ID, mods, static_cast<UINT>(*vk))) {
      UnregisterHotKey(nullptr, PROBE_HOTKEY_ID);
      return true;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_HOTKEY_ALREADY_REGISTERED) return false;
    throw KeyboardError("keyboard: RegisterHotKey failed: " + win_error_text(err));
  }

 private:
  void wait_other_modifiers_up(const std::vector<std::string>& parts) {
    std::vector<int> others;
    for (std::string_view m : MODIFIER_ORDER)
      if (std::find(parts.begin(), parts.end(), m) == parts.end())
        for (int vk : state_vks(std::string(m))) others.push_back(vk);
    const auto end = std::chrono::steady_clock::now() + MODIFIER_RELEASE_WAIT;
    for (;;) {
      bool held = false;
      for (int vk : others) held = held || vk_down(vk);
      if (!held || std::chrono::steady_clock::now() >= end) return;
      std::this_thread::sleep_for(MODIFIER_POLL);
    }
  }

  std::mutex send_mu_;  // one sequence of keys at a time
  KeyEventHook hook_;
  std::atomic<std::uint64_t> seen_{0};  // hook events before the last snapshot
};

}  // namespace

std::shared_ptr<Keyboard> make_keyboard() {
  return std::make_shared<WinKeyboard>();
}

}  // namespace tovalen
