// The clipboard on Win32. Our content is handed over rendered (never delayed), so it outlives
// the program; the owner is a hidden window on a thread with its own message loop, since other
// programs send the clipboard's owner messages and wait for their answer.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/threads.h"
#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/clipboard.h"

namespace tovalen {

namespace {

// Another program may hold the clipboard open for a moment: so many tries, this far apart.
constexpr int OPEN_TRIES = 50;
constexpr auto OPEN_RETRY = std::chrono::milliseconds(20);
// The most a snapshot keeps, all formats together.
constexpr std::size_t SNAPSHOT_MAX_BYTES = 16u << 20;
constexpr const wchar_t* OWNER_CLASS = L"TovalenClipboardOwner";

struct StandardFormat {
  UINT id;
  const char* name;
};

// The standard formats that carry their content in global memory, by the names a snapshot
// gives them.
constexpr StandardFormat STANDARD_FORMATS[] = {
    {CF_TEXT, "CF_TEXT"},       {CF_SYLK, "CF_SYLK"},     {CF_DIF, "CF_DIF"},
    {CF_OEMTEXT, "CF_OEMTEXT"}, {CF_DIB, "CF_DIB"},       {CF_PENDATA, "CF_PENDATA"},
    {CF_RIFF, "CF_RIFF"},       {CF_WAVE, "CF_WAVE"},     {CF_UNICODETEXT, "CF_UNICODETEXT"},
    {CF_HDROP, "CF_HDROP"},     {CF_LOCALE, "CF_LOCALE"}, {CF_DIBV5, "CF_DIBV5"},
    {CF_TIFF, "CF_TIFF"},
};

std::optional<std::string> standard_name(UINT id) {
  for (const auto& f : STANDARD_FORMATS)
    if (f.id == id) return f.name;
  return std::nullopt;
}

// A format's name in a snapshot: the standard name, or the name it was registered under. None
// for formats whose content is a GDI or private handle, which cannot be copied as bytes.
std::optional<std::string> format_name(UINT id) {
  if (auto n = standard_name(id)) return n;
  if (id < 0xC000) return std::nullopt;  // bitmaps, metafiles, palettes, private and display
  wchar_t name[256];
  int len = GetClipboardFormatNameW(id, name, static_cast<int>(std::size(name)));
  if (len <= 0) return std::nullopt;
  return utf8_of_utf16(std::wstring_view(name, static_cast<std::size_t>(len)));
}

UINT format_id(const std::string& name) {
  for (const auto& f : STANDARD_FORMATS)
    if (name == f.name) return f.id;
  return RegisterClipboardFormatW(utf16_of_utf8(name).c_str());
}

// Formats that Windows makes from another one the clipboard offers: saving and restoring the
// source is enough, and restoring both would pin the copy to its old content.
bool synthesised(UINT id, const std::vector<UINT>& offered) {
  auto has = [&](UINT f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
  if (id == CF_TEXT || id == CF_OEMTEXT || id == CF_LOCALE) return has(CF_UNICODETEXT);
  if (id == CF_DIBV5) return has(CF_DIB);
  return false;
}

HGLOBAL global_of(const void* data, std::size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!h) throw ClipboardError("clipboard: out of memory");
  if (void* p = GlobalLock(h)) {
    if (size) std::memcpy(p, data, size);
    GlobalUnlock(h);
    return h;
  }
  GlobalFree(h);
  throw ClipboardError("clipboard: GlobalLock failed");
}

std::optional<std::string> bytes_of(HANDLE h, std::size_t limit) {
  if (!h) return std::nullopt;
  const std::size_t size = GlobalSize(h);
  if (size > limit) return std::nullopt;
  const void* p = GlobalLock(h);
  if (!p) return std::nullopt;
  std::string out(static_cast<const char*>(p), size);
  GlobalUnlock(h);
  return out;
}

// The hidden window that owns what we put on the clipboard, and its thread.
class OwnerWindow {
 public:
  OwnerWindow() {
    auto made = std::make_shared<std::promise<HWND>>();
    auto got = made->get_future();
    thread_.start("clipboard", [made] {
      HWND w = create();
      made->set_value(w);
      if (w) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      }
    });
    hwnd_ = got.get();
    if (!hwnd_) {
      thread_.join();
      throw ClipboardError("clipboard: cannot create the owner window");
    }
  }
  ~OwnerWindow() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
      DestroyWindow(w);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }
  static HWND create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = OWNER_CLASS;
    RegisterClassExW(&wc);  // already registered by an earlier clipboard is as good
    return CreateWindowExW(0, OWNER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
  }

  HWND hwnd_ = nullptr;
  ThreadGroup thread_;
};

// The clipboard opened for one operation, closed when it goes out of scope.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) {
    for (int i = 0; i < OPEN_TRIES; ++i) {
      if (OpenClipboard(owner)) return;
      std::this_thread::sleep_for(OPEN_RETRY);
    }
    throw ClipboardError("clipboard: another program keeps the clipboard open (" +
                         win_error_text(GetLastError()) + ")");
  }
  ~OpenClipboardScope() { CloseClipboard(); }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
};

class WinClipboard : public Clipboard {
 public:
  std::string read_text() override {
    OpenClipboardScope open(owner_.hwnd());
    auto bytes = bytes_of(GetClipboardData(CF_UNICODETEXT), SNAPSHOT_MAX_BYTES);
    if (!bytes) throw ClipboardError("clipboard holds no text");
    std::wstring_view wide(reinterpret_cast<const wchar_t*>(bytes->data()),
                           bytes->size() / sizeof(wchar_t));
    wide = wide.substr(0, wide.find(L'\0'));
    try {
      return utf8_of_utf16(wide);
    } catch (const std::exception& e) {
      throw ClipboardError(std::string("clipboard text is not valid UTF-16: ") + e.what());
    }
  }

  void write_text(const std::string& text) override {
    std::wstring wide;
    try {
      wide = utf16_of_utf8(text);
    } catch (const std::exception& e) {
      throw ClipboardError(std::string("clipboard: text is not UTF-8: ") + e.what());
    }
    put({{CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(wide.c_str()),
                                      (wide.size() + 1) * sizeof(wchar_t))}});
  }

  ClipboardSnapshot save() override {
    try {
      return save_or_throw();
    } catch (...) {
      return ClipboardSnapshot{{}, false};
    }
  }

  void restore(const ClipboardSnapshot& snap) override {
    std::vector<std::pair<UINT, std::string>> items;
    for (const auto& [name, bytes] : snap.items) {
      if (name.empty()) continue;
      UINT id = format_id(name);
      if (id) items.emplace_back(id, bytes);
    }
    put(items);
  }

  HandOver hand_over() override {
    // Windows keeps rendered content after its owner ends, and we never offer anything delayed;
    // there is no manager to hand it to.
    return GetClipboardOwner() == owner_.hwnd() ? HandOver::no_manager : HandOver::not_ours;
  }

 private:
  ClipboardSnapshot save_or_throw() {
    OpenClipboardScope open(owner_.hwnd());
    std::vector<UINT> offered;
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) offered.push_back(f);
    ClipboardSnapshot snap;
    std::size_t total = 0;
    for (UINT f : offered) {
      if (synthesised(f, offered)) continue;
      auto name = format_name(f);
      if (!name) continue;
      HANDLE h = GetClipboardData(f);
      if (h && GlobalSize(h) > SNAPSHOT_MAX_BYTES - total) {
        snap.complete = false;  // putting the rest back would drop this format
        continue;
      }
      auto bytes = bytes_of(h, SNAPSHOT_MAX_BYTES - total);
      if (!bytes) continue;
      total += bytes->size();
      snap.items.emplace_back(std::move(*name), std::move(*bytes));
    }
    return snap;
  }

  // Empties the clipboard and offers `items`; nothing at all leaves it empty.
  void put(const std::vector<std::pair<UINT, std::string>>& items) {
    OpenClipboardScope open(owner_.hwnd());
    if (!EmptyClipboard())
      throw ClipboardError("clipboard: EmptyClipboard failed: " + win_error_text(GetLastError()));
    for (const auto& [id, bytes] : items) {
      HGLOBAL h = global_of(bytes.data(), bytes.size());
      // Once set, the memory is the system's.
      if (!SetClipboardData(id, h)) {
        const DWORD err = GetLastError();
        GlobalFree(h);
        throw ClipboardError("clipboard: SetClipboardData failed: " + win_error_text(err));
      }
    }
  }

  OwnerWindow owner_;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<WinClipboard>();
}

}  // namespace tovalen
