// Placeholder until the Win32 recording bar lands: creating it fails, and the overlay thread
// logs that and ends; dictation runs without the bar.
#include <stdexcept>

#include "platform/overlay_window.h"

namespace tovalen {

namespace {

const char* const UNAVAILABLE = "recording bar not available in this Windows build yet";

class UnavailableOverlayWindow final : public OverlayWindow {
 public:
  ScreenSize primary_screen() override { return {}; }
  void create(int, int, int, int) override { throw std::runtime_error(UNAVAILABLE); }
  void set_visible(bool) override {}
  void paint(bool, const std::string&) override {}
  void run(int, std::function<void()>) override { throw std::runtime_error(UNAVAILABLE); }
};

}  // namespace

std::shared_ptr<OverlayWindow> make_overlay_window() {
  return std::make_shared<UnavailableOverlayWindow>();
}

}  // namespace tovalen
