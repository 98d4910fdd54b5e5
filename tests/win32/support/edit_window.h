#pragma once
// A real top-level Win32 window holding one EDIT control, on a thread of its own with its own
// message loop, brought to the foreground with the keyboard focus in the field.
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/win32/window_class.h"
#include "tests/support/eventually.h"

namespace tovalen::test {

class EditWindow {
  static constexpr UINT FOCUS_MESSAGE = WM_APP + 7;
  static constexpr int TAKE_FOCUS_TRIES = 40;  // bounds a broken run only
  static constexpr int TYPE_TRIES = 5;         // bounds a broken run only
  static constexpr auto TEXT_WAIT = std::chrono::seconds(5);

 public:
  EditWindow() {
    auto made = std::make_shared<std::promise<void>>();
    auto ready = made->get_future();
    thread_ = std::thread([this, made] {
      const wchar_t* host_class = L"TovalenTestEditHost";
      const HINSTANCE module = register_window_class(host_class, DefWindowProcW);
      top_ = CreateWindowExW(0, host_class, L"Tovalen test field", WS_OVERLAPPEDWINDOW, 100, 100,
                             480, 160, nullptr, nullptr, module, nullptr);
      edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                              10, 10, 440, 30, top_, nullptr, module, nullptr);
      thread_id_ = GetCurrentThreadId();
      made->set_value();
      if (!top_ || !edit_) return;
      ShowWindow(top_, SW_SHOW);
      SetForegroundWindow(top_);
      SetFocus(edit_);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == FOCUS_MESSAGE) {
          SetForegroundWindow(top_);
          SetFocus(edit_);
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      DestroyWindow(top_);
    });
    ready.wait();
    if (!top_ || !edit_) {
      thread_.join();
      throw std::runtime_error("test window: CreateWindowExW failed");
    }
  }
  ~EditWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  // Brings the window back to the foreground with the focus in the field, as a click would
  // (another program's start may have taken it).
  void focus() const { PostThreadMessageW(thread_id_, FOCUS_MESSAGE, 0, 0); }
  // Asks again until the field has the focus (the window manager may let another window keep
  // it for a moment); answers whether it got it within the limit.
  bool take_focus() const {
    for (int i = 0; i < TAKE_FOCUS_TRIES; ++i) {
      focus();
      if (eventually([this] { return focused(); }, std::chrono::milliseconds(500))) return true;
    }
    return false;
  }

  // Sends keys with `send` until the field shows `want`; answers what it shows at the end. A
  // window ending in an earlier test may move the X focus, and with it Wine's foreground, a
  // moment after take_focus saw it here: keys sent then land nowhere, so a field still empty is
  // given the focus and typed into again. Text that did arrive is answered as it is.
  std::wstring type_into(const std::function<void()>& send, const std::wstring& want) const {
    for (int i = 0; i < TYPE_TRIES; ++i) {
      if (!take_focus()) continue;
      send();
      if (eventually([&] { return text() == want; }, TEXT_WAIT)) break;
      if (!text().empty()) break;
    }
    return text();
  }

  HWND top() const { return top_; }
  HWND edit() const { return edit_; }

  // The field's text as the control holds it.
  std::wstring text() const {
    wchar_t buf[4096] = {};
    SendMessageW(edit_, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  // Whether the field is where typed keys go now.
  bool focused() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread_id_, &info) && info.hwndFocus == edit_ &&
           GetForegroundWindow() == top_;
  }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND top_ = nullptr, edit_ = nullptr;
};

}  // namespace tovalen::test
