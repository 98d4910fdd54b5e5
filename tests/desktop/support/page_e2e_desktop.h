#pragma once
// What the page's end-to-end run does on the desktop as a user would: keys through XTEST
// (xdotool), the window's pixels (to know that a new screen is up without knowing its layout),
// screenshots kept for a failed run, speech into the virtual microphone, and the tray menu
// through D-Bus (gdbus).
#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace tovalen::pagee2e {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Grabs of a window that must agree before its screen counts as settled.
constexpr int SETTLED_GRABS = 3;
constexpr milliseconds GRAB_PAUSE{100};

// A command's standard output (its errors are dropped); argv is passed without a shell.
inline std::string output_of(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += q + "' ";
  }
  cmd += "2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tovalen::testing::run(argv) == 0;
}

// Types text into whatever has the keyboard focus.
inline bool type_text(const std::string& text) {
  return xdotool({"type", "--delay", "40", "--", text});
}

inline bool press(const std::string& keys) {
  return xdotool({"key", "--delay", "40", keys});
}

// Holds a key combination down until release() or the end of the object, so that a failed
// run never leaves keys down on the shared display.
class HeldKeys {
 public:
  explicit HeldKeys(std::string combo) : combo_(std::move(combo)) {
    held_ = xdotool({"keydown", combo_});
  }
  ~HeldKeys() { release(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  bool held() const { return held_; }
  // Lets go of the letter first, as a person does: with the modifiers up first, the letter's
  // auto-repeat would type it into the focused field.
  void release() {
    if (held_) {
      std::vector<std::string> args = {"keyup"};
      std::string rest = combo_;
      for (std::size_t plus; (plus = rest.rfind('+')) != std::string::npos;) {
        args.push_back(rest.substr(plus + 1));
        rest.erase(plus);
      }
      args.push_back(rest);
      xdotool(args);
    }
    held_ = false;
  }

 private:
  std::string combo_;
  bool held_ = false;
};

// The window's pixels as raw RGB (with its size in front, so a resize counts as a change).
inline std::string window_pixels(Window w) {
  const std::string id = std::to_string(w);
  return output_of({"xdotool", "getwindowgeometry", id}) +
         output_of({"import", "-window", id, "-depth", "8", "rgb:-"});
}

// Waits until the window shows something other than `before` and then stays the same over a
// few grabs (so a screen that is still being drawn or resized is not taken for the new one).
// The caret must not blink for this (the run turns blinking off). `limit` bounds a broken run.
inline bool wait_screen_settled(Window w, const std::optional<std::string>& before,
                                milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string last;
  int same = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::string now = window_pixels(w);
    const bool changed = !before || now != *before;
    same = changed && now == last ? same + 1 : 0;
    if (same + 1 >= SETTLED_GRABS) return true;
    last = now;
    std::this_thread::sleep_for(GRAB_PAUSE);
  }
  return false;
}

// Screenshots of the whole screen taken along the run; copied out when the run fails.
class Screens {
 public:
  explicit Screens(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
  void shot(const std::string& name) {
    const fs::path file = dir_ / (std::to_string(++count_) + "-" + name + ".png");
    tovalen::testing::run({"import", "-window", "root", file.string()});
  }
  // Copies every screenshot to `to` (emptied first); answers the folder.
  fs::path keep(const fs::path& to) const {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(dir_))
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    return to;
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

// Speech of `phrase` as 16 kHz mono 16-bit WAV, with some silence around it so that neither
// end is cut by the capture's start or the release of the shortcut.
inline fs::path speech_wav(const fs::path& dir, const std::string& phrase) {
  const fs::path raw = dir / "speech-raw.wav", out = dir / "speech.wav";
  if (tovalen::testing::run(
          {"espeak-ng", "-v", "en-us", "-s", "140", "-w", raw.string(), phrase}) != 0 ||
      tovalen::testing::run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16",
                             out.string(), "pad", "0.3", "0.8"}) != 0)
    throw std::runtime_error("cannot make speech with espeak-ng and sox");
  return out;
}

// Plays a WAV file into the virtual microphone; returns when it has been played.
inline bool play_into_microphone(const fs::path& wav) {
  return tovalen::testing::run({"paplay", "-d", "micsink", wav.string()}) == 0;
}

// Some program records from the sound server now.
inline bool microphone_open() {
  return !output_of({"pactl", "list", "short", "source-outputs"}).empty();
}

using test::ScopedEnv;

// Clicks the entry labelled `label` in the menu of the tray item that the tray host saw
// registered as `bus_name` `item_path`; answers what went wrong, or "" when it was clicked.
inline std::string click_tray_menu(const std::string& bus_name, const std::string& item_path,
                                   const std::string& label) {
  const std::string menu_reply = output_of(
      {"gdbus", "call", "--session", "--dest", bus_name, "--object-path", item_path, "--method",
       "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  std::smatch m;
  static const std::regex OBJECT_PATH("objectpath '([^']+)'");
  if (!std::regex_search(menu_reply, m, OBJECT_PATH)) return "no menu on the item: " + menu_reply;
  const std::string menu = m[1];
  const std::string layout =
      output_of({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", menu,
                 "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
  const std::regex ENTRY("\\(([0-9]+), \\{[^}]*'label': <'" + label + "'>");
  if (!std::regex_search(layout, m, ENTRY)) return "no entry " + label + " in " + layout;
  const std::string id = m[1];
  // No check of the answer: an entry that ends the program may end it before the reply goes
  // out ("NoReply"); the caller judges by the program's own end instead.
  tovalen::testing::run({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", menu,
                         "--method", "com.canonical.dbusmenu.Event", id, "clicked", "<0>", "0"},
                        nullptr, "/dev/null");
  return "";
}

}  // namespace tovalen::pagee2e
