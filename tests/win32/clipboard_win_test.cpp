// The Win32 clipboard against the real clipboard of Wine: Unicode text, snapshots of every
// format another owner offers (text, a device-independent bitmap, a registered format) put back
// byte for byte without the formats Windows makes from them, the wait for a clipboard another
// program holds open, and the hand-over rule.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/clipboard.h"

namespace tovalen {
namespace {

// Puts formats on the clipboard as another program would, owned by a window of its own.
class OtherOwner {
 public:
  OtherOwner() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"other owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            nullptr, nullptr);
  }
  ~OtherOwner() { DestroyWindow(hwnd_); }
  void put(const std::vector<std::pair<UINT, std::string>>& items) {
    ASSERT_TRUE(OpenClipboard(hwnd_));
    EmptyClipboard();
    for (const auto& [id, bytes] : items) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
      GlobalUnlock(h);
      EXPECT_TRUE(SetClipboardData(id, h));
    }
    CloseClipboard();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Another thread keeps the clipboard open until let go (or until it goes away).
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      EXPECT_TRUE(OpenClipboard(nullptr));
      opened_.set_value();
      released_.get_future().wait();
      CloseClipboard();
    });
    opened_.get_future().wait();
  }
  ~ClipboardHolder() {
    let_go();
    thread_.join();
  }
  void let_go() {
    if (!let_go_) return;
    let_go_ = false;
    released_.set_value();
  }

 private:
  std::promise<void> opened_, released_;
  bool let_go_ = true;
  std::thread thread_;
};

std::string wide_bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

// A 2x2 32-bit bitmap with distinct pixels.
std::string small_dib() {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = 16;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  const unsigned char px[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  out.append(reinterpret_cast<const char*>(px), sizeof px);
  return out;
}

std::string raw(UINT id) {
  if (!OpenClipboard(nullptr)) return "<not open>";
  std::string out = "<none>";
  if (HANDLE h = GetClipboardData(id)) {
    out.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

bool has_item(const ClipboardSnapshot& snap, const std::string& name) {
  return std::any_of(snap.items.begin(), snap.items.end(),
                     [&](const auto& it) { return it.first == name; });
}

TEST(WinClipboard, UnicodeTextRoundTrips) {
  auto clip = make_clipboard();
  for (const std::string text : {"hello", "שלום עולם", "ייִדיש 😀", "line\r\nnext", ""}) {
    clip->write_text(text);
    EXPECT_EQ(clip->read_text(), text);
  }
  clip->write_text("שלום");
  std::wstring wide(L"\u05e9\u05dc\u05d5\u05dd");
  EXPECT_EQ(raw(CF_UNICODETEXT).substr(0, wide.size() * 2), wide_bytes(wide).substr(0, 8));
}

TEST(WinClipboard, SnapshotOfAnotherOwnerIsPutBackByteForByte) {
  const UINT custom = RegisterClipboardFormatW(L"Tovalen Test Format");
  const std::string custom_bytes("\x00\x01\xfe\xff payload", 12);
  const std::string text = wide_bytes(L"user's text \u05d0");
  const std::string dib = small_dib();
  OtherOwner other;
  other.put({{CF_UNICODETEXT, text}, {CF_DIB, dib}, {custom, custom_bytes}});

  auto clip = make_clipboard();
  ClipboardSnapshot snap = clip->save();
  EXPECT_TRUE(has_item(snap, "CF_UNICODETEXT"));
  EXPECT_TRUE(has_item(snap, "CF_DIB"));
  EXPECT_TRUE(has_item(snap, "Tovalen Test Format"));
  // Made by Windows from the ones above: not saved, so they follow the restored sources.
  for (const char* synthesised : {"CF_TEXT", "CF_OEMTEXT", "CF_LOCALE", "CF_DIBV5"})
    EXPECT_FALSE(has_item(snap, synthesised)) << synthesised;

  clip->write_text("dictated");
  ASSERT_EQ(clip->read_text(), "dictated");
  clip->restore(snap);
  // Global memory is rounded up: the content is the start of it.
  EXPECT_EQ(raw(CF_UNICODETEXT).substr(0, text.size()), text);
  EXPECT_EQ(raw(CF_DIB).substr(0, dib.size()), dib);
  EXPECT_EQ(raw(custom).substr(0, custom_bytes.size()), custom_bytes);
  EXPECT_EQ(clip->read_text(), "user's text \xd7\x90");
  EXPECT_EQ(clip->save(), snap);
}

TEST(WinClipboard, EmptySnapshotClearsAndEmptyClipboardHasNoText) {
  auto clip = make_clipboard();
  clip->write_text("something");
  clip->restore(ClipboardSnapshot{});
  EXPECT_TRUE(clip->save().items.empty());
  EXPECT_THROW(clip->read_text(), ClipboardError);
}

TEST(WinClipboard, WaitsForAClipboardAnotherThreadHoldsOpen) {
  auto clip = make_clipboard();
  clip->write_text("before");
  ClipboardHolder holder;
  auto read = std::async(std::launch::async, [&] { return clip->read_text(); });
  // Still waiting while the other holds it: the read tries again rather than failing.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  holder.let_go();
  EXPECT_EQ(read.get(), "before");
}

TEST(WinClipboard, GivesUpOnAClipboardHeldOpenForGood) {
  auto clip = make_clipboard();
  ClipboardHolder holder;
  EXPECT_THROW(clip->write_text("x"), ClipboardError);
  EXPECT_TRUE(clip->save().items.empty());  // never throws
}

TEST(WinClipboard, HandOverOnlyWhileTheContentIsOurs) {
  auto clip = make_clipboard();
  clip->write_text("ours");
  EXPECT_EQ(clip->hand_over(), HandOver::no_manager);
  OtherOwner other;
  other.put({{CF_UNICODETEXT, wide_bytes(L"theirs")}});
  EXPECT_EQ(clip->hand_over(), HandOver::not_ours);
}

TEST(WinClipboard, OurContentOutlivesTheClipboardObject) {
  make_clipboard()->write_text("kept after us");
  EXPECT_EQ(make_clipboard()->read_text(), "kept after us");
}

}  // namespace
}  // namespace tovalen
