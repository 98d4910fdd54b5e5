#pragma once
// The notification-area icon with its menu and notifications.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovalen {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom, R G B A
};

struct TrayMenuItem {
  std::string text;
  std::function<void()> action;
  bool is_default = false;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Throws when the icon cannot be created (no tray host, no display).
  virtual void create(const std::string& name, const RgbaImage& image, const std::string& title,
                      std::vector<TrayMenuItem> menu) = 0;
  // Runs the icon's loop on the calling thread until stop().
  virtual void run() = 0;
  // From any thread.
  virtual void set_title(const std::string& title) = 0;
  // Needs run(). Where notifications go to a notification service of their own (Linux), they
  // need no icon and work also when create() failed or was never called; where they belong to
  // the icon (Windows balloons), they do nothing without one.
  virtual void notify(const std::string& message, const std::string& title) = 0;
  // As notify; a click on the notification runs `on_click` where the menu's actions run. A
  // platform or a notification server without clickable notifications shows it all the same.
  virtual void notify_clickable(const std::string& message, const std::string& title,
                                std::function<void()> on_click) {
    (void)on_click;
    notify(message, title);
  }
  virtual void stop() = 0;
};

std::shared_ptr<TrayIcon> make_tray_icon();

}  // namespace tovalen
