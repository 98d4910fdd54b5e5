// The busy warning of set_hotkey end to end: another X client owns a combination, and the
// program's real keyboard facility finds it taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/api.h"
#include "platform/keyboard.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/temp_dir.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tovalen {
namespace {

namespace fs = std::filesystem;

// Checks one combination in three states: free, grabbed by a second X connection, and free again.
// The Api probes through its own keyboard object, so the grab held by `other` looks to it like
// another program's. Each grab or release is followed by XSync before the next probe.
const std::string BUSY =
    "\u05d3\u05d9 \u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d0\u05e4\u05bf\u05e9\u05e8 \u05e9\u05d5\u05d9\u05df \u05d2\u05e2\u05e0\u05d9\u05e6\u05d8 "
    "\u05d3\u05d5\u05e8\u05da \u05d0\u05df \u05d0\u05e0\u05d3\u05e2\u05e8 "
    "\u05e4\u05bc\u05e8\u05d0\u05b8\u05d2\u05e8\u05d0\u05dd";

TEST(ShortcutsDesktop, SetHotkeyWarnsWhenAnotherClientOwnsTheCombo) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr) << "no X display";
  const KeyCode f9 = XKeysymToKeycode(other, XK_F9);
  // Zero means no key produces F9, and XGrabKey would read it as AnyKey.
  ASSERT_NE(f9, 0);

  const fs::path dir = test::fresh_dir("busy");
  {
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.keyboard = [] { return make_keyboard(); };
    Api api(std::move(p), AppPaths{dir, dir});

    // Shows the combination starts out free, so the later warning can only come from the grab.
    EXPECT_FALSE(api.hotkey_busy("ctrl+alt+f9"));

    XGrabKey(other, f9, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // Xlib buffers requests; without this the probe could reach the server before the grab.
    XSync(other, False);
    // The padded, mixed-case input is stored as "ctrl+alt+f9".
    EXPECT_EQ(api.set_hotkey("en", " Ctrl+Alt+F9 "), (Json{{"ok", true}, {"warning", BUSY}}));
    EXPECT_EQ(api.cfg.text("hotkey_en"), "ctrl+alt+f9") << "committed despite the warning";
    // A grab covers one exact set of modifiers, so the same key with Ctrl+Shift is still free.
    EXPECT_EQ(api.set_hotkey("he", "ctrl+shift+f9"), (Json{{"ok", true}, {"warning", ""}}));
    EXPECT_FALSE(api.hotkey_busy("ctrl+alt+f13")) << "no key code, no probe";

    XUngrabKey(other, f9, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_FALSE(api.hotkey_busy("ctrl+alt+f9"));
  }
  XCloseDisplay(other);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen
