// The tray icon on Win32: Shell_NotifyIconW for a hidden window on the icon's own thread, which
// runs that window's message loop; its menu is a TrackPopupMenu with the default item in bold,
// a left click runs the default item, the title is the tooltip and notifications are balloons.
//
// Threads: the window's thread only answers messages. A chosen item's action goes on a queue
// that run() takes on the caller's tray thread, so an action may block or stop the icon without
// holding up the window's loop (as the Linux icon does).
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads.h"
#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/tray_icon.h"
#include "platform/win32/window_class.h"

namespace tovalen {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"TovalenTrayWindow";
constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
constexpr UINT ICON_ID = 1;
// Menu item ids are the item's index plus this.
constexpr UINT FIRST_ITEM_ID = 100;

// The text of `text` cut to fit a fixed field of `size` wide characters, the end marked.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide;
  try {
    wide = utf16_of_utf8(text);
  } catch (...) {
    wide = L"?";
  }
  if (wide.size() >= N) {
    wide.resize(N - 1);
    // Never end on the first half of a surrogate pair.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  std::memcpy(field, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

// The RGBA image as an icon with its alpha channel.
HICON icon_of(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    throw std::runtime_error("tray: the icon image is empty or malformed");
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = image.width;
  h.bV5Height = -image.height;  // rows top to bottom
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) throw std::runtime_error("tray: CreateDIBSection failed");
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i + 0] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i + 0];
    out[i + 3] = image.pixels[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  if (!icon) throw std::runtime_error("tray: CreateIconIndirect failed");
  return icon;
}

class WinTrayIcon : public TrayIcon, public std::enable_shared_from_this<WinTrayIcon> {
 public:
  ~WinTrayIcon() override {
    if (icon_) DestroyIcon(icon_);
  }

  void create(const std::string& name, const RgbaImage& image, const std::string& title,
              std::vector<TrayMenuItem> menu) override {
    icon_ = icon_of(image);
    menu_ = std::move(menu);
    name_ = name;
    title_ = title;
    auto made = std::make_shared<std::promise<void>>();
    auto result = made->get_future();
    auto ended = std::make_shared<std::promise<void>>();
    window_ended_ = ended->get_future();
    auto self = shared_from_this();
    start_thread("tray-window", [self, made, ended] {
      self->window_thread(*made);
      ended->set_value();
    });
    result.get();
  }

  void run() override {
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !actions_.empty(); });
        if (actions_.empty()) return;
        action = std::move(actions_.front());
        actions_.pop_front();
      }
      if (action) action();
    }
  }

  void set_title(const std::string& title) override {
    NOTIFYICONDATAW nid = base_data();
    nid.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_field(nid.szTip, title);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  void notify(const std::string& message, const std::string& title) override {
    NOTIFYICONDATAW nid = base_data();
    nid.uFlags = NIF_INFO;
    copy_field(nid.szInfo, message);
    copy_field(nid.szInfoTitle, title);
    nid.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    if (hwnd_) {
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      // Not from the window's own thread (an action runs on run()'s): it ends its loop now.
      if (GetCurrentThreadId() != window_thread_id_) window_ended_.wait();
    }
  }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = ICON_ID;
    return nid;
  }

  bool add_icon() {
    NOTIFYICONDATAW nid = base_data();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = CALLBACK_MESSAGE;
    nid.hIcon = icon_;
    copy_field(nid.szTip, title_);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
  }

  void window_thread(std::promise<void>& made) {
    const HINSTANCE module = register_window_class(WINDOW_CLASS, proc);
    std::wstring title;
    try {
      title = utf16_of_utf8(name_);
    } catch (...) {
    }
    // A hidden top-level window: a message-only one cannot own the menu.
    HWND w = CreateWindowExW(0, WINDOW_CLASS, title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, module, this);
    if (!w) {
      made.set_exception(std::make_exception_ptr(
          std::runtime_error("tray: cannot create its window: " + win_error_text(GetLastError()))));
      return;
    }
    hwnd_ = w;
    window_thread_id_ = GetCurrentThreadId();
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    if (!add_icon()) {
      DestroyWindow(w);
      hwnd_ = nullptr;
      made.set_exception(std::make_exception_ptr(
          std::runtime_error("tray unavailable: Shell_NotifyIconW failed")));
      return;
    }
    made.set_value();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(
          w, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<WinTrayIcon*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!self) return DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
      case CALLBACK_MESSAGE:
        // With version 4 the event is in the low word; before, the whole parameter.
        switch (LOWORD(lp)) {
          case WM_LBUTTONUP:
          case NIN_SELECT:
          case NIN_KEYSELECT:
            self->run_default();
            return 0;
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            self->show_menu();
            return 0;
        }
        return 0;
      case WM_CLOSE: {
        NOTIFYICONDATAW nid = self->base_data();
        Shell_NotifyIconW(NIM_DELETE, &nid);
        DestroyWindow(w);
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    // The taskbar came back (explorer restarted): the icon is added again.
    if (msg == self->taskbar_created_ && msg != 0) {
      self->add_icon();
      return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  void queue(std::size_t index) {
    if (index >= menu_.size()) return;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      actions_.push_back(menu_[index].action);
    }
    cv_.notify_one();
  }

  void run_default() {
    for (std::size_t i = 0; i < menu_.size(); ++i)
      if (menu_[i].is_default) return queue(i);
  }

  void show_menu() {
    HMENU m = CreatePopupMenu();
    if (!m) return;
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      std::wstring text;
      try {
        text = utf16_of_utf8(menu_[i].text);
      } catch (...) {
        text = L"?";
      }
      AppendMenuW(m, MF_STRING, FIRST_ITEM_ID + i, text.c_str());
      if (menu_[i].is_default) SetMenuDefaultItem(m, static_cast<UINT>(FIRST_ITEM_ID + i), FALSE);
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window is in front.
    SetForegroundWindow(hwnd_);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        m, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(m);
    if (chosen >= FIRST_ITEM_ID) queue(chosen - FIRST_ITEM_ID);
  }

  HICON icon_ = nullptr;
  std::vector<TrayMenuItem> menu_;
  std::string name_, title_;
  HWND hwnd_ = nullptr;
  DWORD window_thread_id_ = 0;
  UINT taskbar_created_ = 0;
  std::future<void> window_ended_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> actions_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<TrayIcon> make_tray_icon() {
  return std::make_shared<WinTrayIcon>();
}

}  // namespace tovalen
