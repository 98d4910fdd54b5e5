// Placeholder until the Win32 notification-area icon lands: creating it fails, which the
// program logs as "tray unavailable" and runs on.
#include <stdexcept>

#include "platform/tray_icon.h"

namespace tovalen {

namespace {

class UnavailableTrayIcon final : public TrayIcon {
 public:
  void create(const std::string&, const RgbaImage&, const std::string&,
              std::vector<TrayMenuItem>) override {
    throw std::runtime_error("notification-area icon not available in this Windows build yet");
  }
  void run() override {}
  void set_title(const std::string&) override {}
  void notify(const std::string&, const std::string&) override {}
  void stop() override {}
};

}  // namespace

std::shared_ptr<TrayIcon> make_tray_icon() {
  return std::make_shared<UnavailableTrayIcon>();
}

}  // namespace tovalen
