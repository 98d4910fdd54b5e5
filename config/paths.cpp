#include "config/paths.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/path_utf8.h"
#include "platform/system_info.h"

namespace tovalen {

namespace {

constexpr const char* UI_DIR = "ui";
constexpr const char* SETTINGS_NAME = "settings.json";
constexpr const char* LOG_NAME = "startup.log";
constexpr const char* CRASH_LOG_NAME = "crash.log";
constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";

bool holds_ui(const std::filesystem::path& dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::is_directory(dir / UI_DIR, ec);
}

}  // namespace

AppPaths default_paths(SystemInfo& sys) {
  AppPaths p;
  std::error_code ec;
  const std::string exe = sys.executable_path();
  p.app_dir = exe.empty() ? std::filesystem::current_path(ec) : path_of_utf8(exe).parent_path();
  // A build run from its build folder takes the page from the source tree; a packaged build
  // keeps ui/ beside the executable.
  if (holds_ui(p.app_dir) || TOVALEN_PACKAGED) {
    p.resource_dir = p.app_dir;
  } else {
    p.resource_dir = TOVALEN_SOURCE_DIR;
  }
  return p;
}

std::filesystem::path app_dir(const AppPaths& p) {
  return p.app_dir;
}
std::filesystem::path resource_dir(const AppPaths& p) {
  return p.resource_dir;
}
std::filesystem::path settings_file(const AppPaths& p) {
  return p.app_dir / SETTINGS_NAME;
}
std::filesystem::path log_path(const AppPaths& p) {
  return p.app_dir / LOG_NAME;
}
std::filesystem::path crash_log_path(const AppPaths& p) {
  return p.app_dir / CRASH_LOG_NAME;
}

std::string ui_index(const AppPaths& p) {
  return utf8_of_path(p.resource_dir / UI_DIR / "index.html");
}

int app_version_code(const AppPaths& p) {
  try {
    std::ifstream in(p.resource_dir / UI_DIR / "version.txt", std::ios::binary);
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos) return 0;
    const auto last = text.find_last_not_of(WHITE_SPACE);
    std::string_view digits(text.data() + first, last - first + 1);
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
  } catch (...) {
    return 0;
  }
}

}  // namespace tovalen
