#pragma once
// The program folder (settings, logs) and the resource folder (shipped ui/, never written).
#include <filesystem>
#include <string>

namespace tovalen {

class SystemInfo;

struct AppPaths {
  std::filesystem::path app_dir;       // holds settings.json, startup.log, crash.log
  std::filesystem::path resource_dir;  // holds ui/
};

// The folder of the executable; the resource folder is that folder when it holds ui/, else the
// source tree (a build run from its build folder).
AppPaths default_paths(SystemInfo& sys);

std::filesystem::path app_dir(const AppPaths& p);
std::filesystem::path resource_dir(const AppPaths& p);
std::filesystem::path settings_file(const AppPaths& p);
std::filesystem::path log_path(const AppPaths& p);
std::filesystem::path crash_log_path(const AppPaths& p);
std::string ui_index(const AppPaths& p);
int app_version_code(const AppPaths& p);

}  // namespace tovalen
