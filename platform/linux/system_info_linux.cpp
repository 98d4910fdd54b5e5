#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/environment.h"
#include "platform/system_info.h"

namespace tovalen {

namespace {

// systemd's file first, then the D-Bus copy that older systems keep.
constexpr const char* MACHINE_ID_FILES[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr const char* WHITE_SPACE = " \t\r\n\v\f";

std::string trimmed_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = text.find_first_not_of(WHITE_SPACE);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

class LinuxSystemInfo : public SystemInfo {
 public:
  std::string machine_id() override {
    try {
      for (const char* path : MACHINE_ID_FILES) {
        if (std::string id = trimmed_file(path); !id.empty()) return id;
      }
    } catch (...) {
    }
    return {};
  }

  std::optional<std::string> host_name() override {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  }

  std::optional<std::string> env(const std::string& name) override { return env_var(name); }

  std::string executable_path() override {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
  }
};

}  // namespace

std::shared_ptr<SystemInfo> make_system_info() {
  return std::make_shared<LinuxSystemInfo>();
}

}  // namespace tovalen
