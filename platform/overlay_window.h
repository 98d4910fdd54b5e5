#pragma once
// The native bar of the recording indicator. Every call but resume() comes from the overlay
// thread alone.
#include <functional>
#include <memory>
#include <string>

namespace tovalen {

struct ScreenSize {
  int width = 0, height = 0;
};

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual ScreenSize primary_screen() = 0;
  // Creates the bar hidden: never focused, click-through, above other windows, no taskbar
  // entry, rounded corners. Throws with a text on failure.
  virtual void create(int x, int y, int width, int height) = 0;
  // Shows the bar without activating it, or hides it; called at every tick.
  virtual void set_visible(bool visible) = 0;
  // Repaints the bar: background, the dot in its phase, the label (bar_layout places them).
  virtual void paint(bool dot_on, const std::string& label) = 0;
  // Runs the window's event loop, calling on_tick every tick_ms for as long as it answers true;
  // after a false the loop sleeps on the window's events alone until resume(). Never returns
  // normally.
  virtual void run(int tick_ms, std::function<bool()> on_tick) = 0;
  // From any thread: the ticks go on, the first at once (also when resume() came before the
  // ticks stopped, or before run began).
  virtual void resume() = 0;
};

std::shared_ptr<OverlayWindow> make_overlay_window();

}  // namespace tovalen
