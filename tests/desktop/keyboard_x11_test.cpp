// The X11 keyboard facility against a real X server: key state, keys sent into a real GTK
// field (also under a Hebrew-only layout), the capture of the next combination and the
// hot-key probe against another client's grab.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <future>

#include "platform/keyboard.h"
#include "platform/linux/keynames_x11.h"
#include "platform/linux/x11_keymap.h"
#include "tests/desktop/support/child_process.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/scoped_env.h"

namespace tovalen {
namespace {

using testing::Child;
using testing::eventually;
using testing::run;
using testing::TextField;

int xdotool(const std::string& verb, const std::string& keys) {
  return run({"xdotool", verb, keys});
}

// Restores the US layout after tests that change it.
class KeyboardX11 : public ::testing::Test {
 protected:
  void TearDown() override {
    run({"xdotool", "keyup", "ctrl", "alt", "shift", "e", "super"});
    run({"setxkbmap", "us"});
  }
  void set_layout(const std::string& layout) { ASSERT_EQ(run({"setxkbmap", layout}), 0); }

  // The keysym the current layout puts on the key at an XKB position (first level).
  static std::string keysym_at(const std::string& position) {
    Display* d = XOpenDisplay(nullptr);
    std::string name;
    {
      XkbKeymap map(d);
      auto syms = map.keysyms_of(map.keycode_at(position));
      if (!syms.empty()) name = XKeysymToString(syms.front());
    }
    XCloseDisplay(d);
    return name;
  }

  static bool layout_has_keysym(KeySym sym) {
    Display* d = XOpenDisplay(nullptr);
    bool found = false;
    {
      XkbKeymap map(d);
      found = !map.all_keycodes_of(sym).empty();
    }
    XCloseDisplay(d);
    return found;
  }

  std::shared_ptr<Keyboard> kb = make_keyboard();
};

TEST_F(KeyboardX11, IsDownSeesHeldKeysUntilReleased) {
  ASSERT_EQ(xdotool("keydown", "ctrl+alt+e"), 0);
  for (const char* name : {"ctrl", "Control", " ALT ", "e", "E"})
    EXPECT_TRUE(kb->is_down(name)) << name;
  for (const char* name : {"shift", "win", "f", "space"}) EXPECT_FALSE(kb->is_down(name)) << name;
  ASSERT_EQ(xdotool("keyup", "ctrl+alt+e"), 0);
  for (const char* name : {"ctrl", "alt", "e"}) EXPECT_FALSE(kb->is_down(name)) << name;
}

TEST_F(KeyboardX11, ModifierNamesMeanEitherSide) {
  struct Case {
    const char* held;
    const char* name;
  };
  for (auto c : {Case{"Control_R", "ctrl"}, Case{"Alt_R", "alt"}, Case{"Shift_R", "shift"},
                 Case{"Super_L", "windows"}, Case{"Super_R", "cmd"}}) {
    ASSERT_EQ(xdotool("keydown", c.held), 0);
    EXPECT_TRUE(kb->is_down(c.name)) << c.held;
    ASSERT_EQ(xdotool("keyup", c.held), 0);
    EXPECT_FALSE(kb->is_down(c.name)) << c.held;
  }
}

TEST_F(KeyboardX11, EveryVocabularyNameResolvesAndOthersThrow) {
  std::vector<std::string> names = {"ctrl", "control", "alt",    "shift",    "win",      "windows",
                                    "cmd",  "space",   "enter",  "tab",      "esc",      "escape",
                                    "up",   "down",    "left",   "right",    "insert",   "delete",
                                    "home", "end",     "pageup", "pagedown", "backspace"};
  for (int i = 1; i <= 12; ++i) names.push_back("f" + std::to_string(i));
  for (char c = 'a'; c <= 'z'; ++c) names.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) names.push_back(std::string(1, c));
  for (const auto& n : names) EXPECT_NO_THROW(EXPECT_FALSE(kb->is_down(n))) << n;
  for (const char* bad : {"", "  ", "zz", "f0", "f01", "f13", "ctrl+alt", "hyper", "\xd7\x90"})
    EXPECT_THROW(kb->is_down(bad), KeyboardError) << bad;
  EXPECT_THROW(kb->send("ctrl+zz"), KeyboardError);
  EXPECT_THROW(kb->send("ctrl+"), KeyboardError);
}

TEST_F(KeyboardX11, LetterStateUnderHebrewOnlyLayout) {
  set_layout("il");
  ASSERT_FALSE(layout_has_keysym(XK_v));
  // The physical key that carries "v" in the US layout.
  std::string he = keysym_at("AB04");
  ASSERT_FALSE(he.empty());
  ASSERT_EQ(xdotool("keydown", "ctrl+" + he), 0);
  EXPECT_TRUE(kb->is_down("v"));
  EXPECT_TRUE(kb->is_down("ctrl"));
  EXPECT_FALSE(kb->is_down("b"));
  ASSERT_EQ(xdotool("keyup", "ctrl+" + he), 0);
  EXPECT_FALSE(kb->is_down("v"));
}

class ClipboardText {
 public:
  explicit ClipboardText(const std::string& text)
      : file_(dir_.file("clip.txt")),
        child_((testing::write_file(file_, text),
                std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i"}),
               file_.c_str(), "/dev/null") {
    eventually([] {
      return run({"xclip", "-o", "-selection", "clipboard"}, nullptr, "/dev/null") == 0;
    });
  }

 private:
  testing::TempDir dir_;
  std::string file_;
  Child child_;
};

TEST_F(KeyboardX11, CtrlVPastesIntoFocusedGtkField) {
  for (const char* layout : {"us", "il", "us,il"}) {
    set_layout(layout);
    const std::string text = "\u05e9\u05dc\u05d5\u05dd world";
    ClipboardText clip(text);
    TextField field;
    ASSERT_TRUE(field.ready()) << layout;
    kb->send("ctrl+v");
    EXPECT_EQ(field.wait_for(text), text) << layout;
    // The paste leaves the keys up and, under the Hebrew-only layout, the borrowed keycode
    // goes back to having no keysym once later calls find the hold over.
    EXPECT_FALSE(kb->is_down("ctrl"));
    EXPECT_FALSE(kb->is_down("v"));
    if (std::string(layout) == "il")
      EXPECT_TRUE(eventually([&] {
        kb->is_down("ctrl");
        return !layout_has_keysym(XK_v);
      }));
  }
}

// Typed key by key: letters the layout has (with Shift where needed), and every other character
// through spare keycodes; more distinct characters than there are spare keycodes go in turns.
TEST_F(KeyboardX11, TypeTextTypesAnyCharacterUnderAnyLayout) {
  int spares = 0;
  {
    Display* d = XOpenDisplay(nullptr);
    XkbKeymap map(d);
    spares = static_cast<int>(map.spare_keycodes().size());
    XCloseDisplay(d);
  }
  ASSERT_GT(spares, 0);
  std::string many;  // CJK ideographs, each a character no layout here carries
  for (int i = 0; i < spares + 5; ++i) {
    const char32_t cp = 0x4e00 + i;
    many += static_cast<char>(0xe0 | (cp >> 12));
    many += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    many += static_cast<char>(0x80 | (cp & 0x3f));
  }
  struct Case {
    const char* layout;
    std::string text;
  } cases[] = {
      {"us", "Hello, World! ~ 42"},
      {"us", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd caf\u00e9 \u20ac5"},
      {"il", "Typed Under Hebrew \u05d0\u05d1\u05d2"},
      {"us", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.text.substr(0, 24));
    set_layout(c.layout);
    TextField field;
    ASSERT_TRUE(field.ready());
    kb->type_text(c.text);
    EXPECT_EQ(field.wait_for(c.text), c.text);
    EXPECT_FALSE(kb->is_down("shift"));
  }
}

TEST(KeyNamesX11, KeysymsOfText) {
  EXPECT_EQ(keysyms_of_text("aZ \n\t\u00e9\u05d0\U0001F600"),
            (std::vector<KeySym>{XK_a, XK_Z, XK_space, XK_Return, XK_Tab, XK_eacute, 0x010005d0,
                                 0x0101F600}));
  // Other control characters, and broken or cut-off sequences, type nothing.
  EXPECT_EQ(keysyms_of_text(std::string("a\x01\x7f\xc2\x85"
                                        "b\xff\xe2\x82",
                                        10)),
            (std::vector<KeySym>{XK_a, XK_b}));
  EXPECT_TRUE(keysyms_of_text("").empty());
}

TEST_F(KeyboardX11, BackspaceDeletesOneCodePoint) {
  for (const char* layout : {"us", "il"}) {
    set_layout(layout);
    TextField field("ab\u05e9\u05dc\u05d5\u05dd");
    ASSERT_TRUE(field.ready());
    kb->send("backspace");
    EXPECT_EQ(field.wait_for("ab\u05e9\u05dc\u05d5"), "ab\u05e9\u05dc\u05d5") << layout;
    kb->send("BackSpace");
    EXPECT_EQ(field.wait_for("ab\u05e9\u05dc"), "ab\u05e9\u05dc") << layout;
  }
}

// Presses `keys` again and again until the capture answers; the capture may begin
// listening only after the first presses.
std::string capture(Keyboard& kb, const std::vector<std::string>& keys) {
  auto answer = std::async(std::launch::async, [&] { return kb.wait_combo(); });
  for (int i = 0; i < 100; ++i) {
    std::vector<std::string> argv = {"xdotool", "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run(argv);
    if (answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  return answer.get();
}

TEST_F(KeyboardX11, WaitComboReportsModifiersInOrderThenKey) {
  EXPECT_EQ(capture(*kb, {"ctrl+shift+h"}), "ctrl+shift+h");
  EXPECT_EQ(capture(*kb, {"shift+super+alt+ctrl+F5"}), "ctrl+alt+shift+win+f5");
  EXPECT_EQ(capture(*kb, {"Prior"}), "pageup");
  // A key outside the vocabulary is passed over; the next one counts.
  EXPECT_EQ(capture(*kb, {"comma", "alt+7"}), "alt+7");
  // A modifier held since before the capture began still counts.
  ASSERT_EQ(xdotool("keydown", "ctrl"), 0);
  EXPECT_EQ(capture(*kb, {"k"}), "ctrl+k");
  ASSERT_EQ(xdotool("keyup", "ctrl"), 0);
  // What the capture reports, the key-state query accepts.
  EXPECT_NO_THROW(kb->is_down("pageup"));
}

TEST_F(KeyboardX11, WaitComboReportsLatinNamesUnderHebrewLayout) {
  set_layout("il");
  std::string he_y = keysym_at("AD06");
  ASSERT_FALSE(he_y.empty());
  ASSERT_NE(he_y, "y");
  EXPECT_EQ(capture(*kb, {"ctrl+alt+" + he_y}), "ctrl+alt+y");
}

// Another X client that holds a passive grab of a key.
class Grabber {
 public:
  Grabber() : dpy_(XOpenDisplay(nullptr)) {}
  ~Grabber() { XCloseDisplay(dpy_); }
  // Answers whether the grab was granted.
  bool grab(KeySym sym, unsigned mods) {
    kc_ = XKeysymToKeycode(dpy_, sym);
    mods_ = mods;
    denied_ = false;
    auto old = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) denied_ = true;
      return 0;
    });
    XGrabKey(dpy_, kc_, mods, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return !denied_;
  }
  void ungrab() {
    XUngrabKey(dpy_, kc_, mods_, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  KeyCode kc_ = 0;
  unsigned mods_ = 0;
  static inline bool denied_ = false;
};

TEST_F(KeyboardX11, HotkeyProbeSeesAnotherClientsGrab) {
  const std::vector<std::string> CTRL_ALT = {"ctrl", "alt"};
  EXPECT_TRUE(kb->try_hotkey(CTRL_ALT, "k"));
  Grabber other;
  ASSERT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));
  EXPECT_FALSE(kb->try_hotkey(CTRL_ALT, "k"));
  EXPECT_FALSE(kb->try_hotkey({"Control", "alt"}, "K"))
      << "aliases and capitals name the same keys";
  EXPECT_TRUE(kb->try_hotkey({"ctrl", "shift"}, "k")) << "ctrl+shift+k is not taken";
  EXPECT_TRUE(kb->try_hotkey(CTRL_ALT, "l")) << "ctrl+alt+l is not taken";
  other.ungrab();
  EXPECT_TRUE(kb->try_hotkey(CTRL_ALT, "k"));
  // The probe itself leaves no grab behind.
  Grabber third;
  EXPECT_TRUE(third.grab(XK_k, ControlMask | Mod1Mask));
  third.ungrab();
  for (const char* key : {"", "f13", "zz", "ctrl"})
    EXPECT_THROW(kb->try_hotkey(CTRL_ALT, key), KeyboardError) << key;
  EXPECT_THROW(kb->try_hotkey({"hyper"}, "k"), KeyboardError);
}

TEST_F(KeyboardX11, HotkeyProbeFindsLetterKeysUnderHebrewLayout) {
  set_layout("il");
  Display* d = XOpenDisplay(nullptr);
  KeyCode kc;
  {
    XkbKeymap map(d);
    kc = map.keycode_at("AC08");  // the K key
  }
  XCloseDisplay(d);
  ASSERT_NE(kc, 0);
  EXPECT_TRUE(kb->try_hotkey({"ctrl", "alt"}, "k"));
  Display* other = XOpenDisplay(nullptr);
  XGrabKey(other, kc, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_FALSE(kb->try_hotkey({"ctrl", "alt"}, "k"));
  XCloseDisplay(other);
  EXPECT_TRUE(kb->try_hotkey({"ctrl", "alt"}, "k"));
}

TEST(KeyboardX11NoDisplay, FailsWithClearError) {
  test::ScopedEnv no_display("DISPLAY", "");
  try {
    make_keyboard();
    ADD_FAILURE() << "no error without a display";
  } catch (const KeyboardError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open the X display"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tovalen
