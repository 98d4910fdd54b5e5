// Start at login on the Linux desktop: an autostart entry, $XDG_CONFIG_HOME/autostart/
// tovalen.desktop (~/.config when unset), as the installer's --autostart writes it.
#include "platform/linux/start_at_login_xdg.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "base/path_utf8.h"
#include "platform/linux/xdg_dirs.h"
#include "platform/start_at_login.h"

namespace tovalen {

namespace {

constexpr const char* ENTRY_NAME = "tovalen.desktop";
constexpr const char* AUTOSTART_FOLDER = "autostart";
constexpr const char* FULL_PROGRAM = "tovalen-app";
constexpr const char* FRONT_PROGRAM = "tovalen";

// Throws when xdg_dir yields no folder, so each caller must decide what a missing home means:
// enabled() turns it into false, while set() lets it reach the user.
std::filesystem::path autostart_entry() {
  const auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) throw std::runtime_error("no home folder (HOME is not set)");
  return *config / AUTOSTART_FOLDER / ENTRY_NAME;
}

// Holds no state of its own: the entry file is the setting, so a change made to it outside the
// program shows at the next enabled().
class XdgStartAtLogin final : public StartAtLogin {
 public:
  bool enabled() override {
    try {
      std::error_code ec;
      // The error_code form answers false for a missing or unreadable path instead of throwing.
      return std::filesystem::is_regular_file(autostart_entry(), ec);
    } catch (...) {
      return false;
    }
  }
  void set(bool on, const std::string& program) override {
    const auto entry = autostart_entry();
    if (!on) {
      std::error_code ec;
      // Removing an entry that does not exist sets no error, so switching off twice succeeds.
      std::filesystem::remove(entry, ec);
      if (ec)
        throw std::runtime_error("cannot remove " + utf8_of_path(entry) + ": " + ec.message());
      return;
    }
    std::error_code ec;
    // The autostart folder may not exist yet; one already there is no error.
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec)
      throw std::runtime_error("cannot make " + utf8_of_path(entry.parent_path()) + ": " +
                               ec.message());
    write_file_atomically(entry, autostart_entry_text(login_program(program)));
  }
};

}  // namespace

// Only the file name decides: /opt/t/tovalen-app becomes /opt/t/tovalen when that is a regular
// file, while /opt/t/other comes back unchanged.
std::string login_program(const std::string& program) {
  const std::filesystem::path full = path_of_utf8(program);
  if (full.filename() != FULL_PROGRAM) return program;
  const auto front = full.parent_path() / FRONT_PROGRAM;
  std::error_code ec;
  return std::filesystem::is_regular_file(front, ec) ? utf8_of_path(front) : program;
}

std::string desktop_exec_word(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    // The backslash goes in before the character it protects, so /opt/a$b comes out as
    // "/opt/a\$b", quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The program goes through desktop_exec_word here, so callers pass a plain path; quoting it
// beforehand would escape it twice.
std::string autostart_entry_text(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tovalen\n"
         "Comment=Dictation in Yiddish, Hebrew and English\n"
         "Exec=" +
         desktop_exec_word(program) +
         "\n"
         "Icon=tovalen\n"
         "Terminal=false\n"
         "Categories=Utility;Accessibility;\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<StartAtLogin> make_start_at_login() {
  return std::make_shared<XdgStartAtLogin>();
}

}  // namespace tovalen
