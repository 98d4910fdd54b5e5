#pragma once
// Whether the program starts when the user logs in: the desktop's autostart entry on Linux, the
// per-user Run key on Windows.
#include <memory>
#include <string>

namespace tovalen {

class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  // Whether the system will start a program of ours at login now. Never throws.
  virtual bool enabled() = 0;
  // Has the system start `program` (the executable's full path) at login, or no longer.
  // Throws std::runtime_error saying what failed.
  virtual void set(bool on, const std::string& program) = 0;
};

std::shared_ptr<StartAtLogin> make_start_at_login();

}  // namespace tovalen
