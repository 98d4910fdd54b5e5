#pragma once
// Global keyboard: key state by name, sending keys, capturing the next combination, and the
// probe whether a system-wide hot key can be taken.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovalen {

class KeyboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The state of every key at one moment, for asking about many keys at the cost of one look.
class KeySnapshot {
 public:
  virtual ~KeySnapshot() = default;
  // As Keyboard::is_down, for the moment the snapshot was taken.
  virtual bool is_down(const std::string& name) const = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Key names are those of platform/key_names.h; an alias is taken as its canonical name.
  // Whether the key named `name` ("ctrl", "a", "f5", "space", ...) is down now. A modifier
  // name means either side. Throws KeyboardError for a name it cannot resolve.
  virtual bool is_down(const std::string& name) = 0;
  // The state of every key, cheaply: it may miss a key event still on its way (the next call
  // sees it). Use it only while this keyboard lives. Throws KeyboardError.
  virtual std::unique_ptr<KeySnapshot> snapshot() = 0;
  // Nobody will ask for the key state for a while (the listener pauses): a facility that
  // follows key events may stop reading them until the next question.
  virtual void stop_watching() {}
  // Waits `seconds` until the next look at the keys, taking in meanwhile what the system tells
  // of them, so the snapshot that follows has nothing left to fetch. The default only sleeps.
  virtual void wait(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  // For a caller whose answer can change only with a key event: waits until the system tells
  // of one, or `longest` seconds at most. A facility that cannot tell waits `poll` seconds, as
  // wait does.
  virtual void wait_for_key_event(double poll, double longest) {
    (void)longest;
    wait(poll);
  }
  // Sends one key or a combination given by name: "backspace", "ctrl+v".
  virtual void send(const std::string& combo) = 0;
  // Types `text` (UTF-8) character by character, whatever the layout holds; a line break goes
  // as Enter, a tab as Tab. Throws KeyboardError.
  virtual void type_text(const std::string& text) = 0;
  // The names of the program whose window has the keyboard focus (on X11 the instance and
  // class of WM_CLASS), empty when unknown. Never throws.
  virtual std::vector<std::string> focused_app() = 0;
  // Whether the window with the keyboard focus belongs to this process (our own window): text
  // sent now would reach no other program. Never throws; false when unknown.
  virtual bool focus_is_ours() { return false; }
  // Blocks until the user presses the next key combination and answers it as a combo whose
  // names is_down accepts (modifiers first, then the key, joined by "+"). Throws on failure.
  virtual std::string wait_combo() = 0;
  // Tries to take the system-wide hot key of `key` with the `modifiers` (canonical names) and
  // releases it at once. True when it could be taken, false when another program owns it.
  // Throws KeyboardError for a name it cannot resolve or when the probe itself fails.
  virtual bool try_hotkey(const std::vector<std::string>& modifiers, const std::string& key) = 0;
};

std::shared_ptr<Keyboard> make_keyboard();

}  // namespace tovalen
