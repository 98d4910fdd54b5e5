#pragma once
// The updates: the manifest read shortly after start and every period after that, a newer build
// announced in the page, the tray and by raising the window; the announced installer downloaded,
// checked and handed on when the user accepts, which ends the program; and the notice after an
// update. Built from the HTTP client, the code signing and the launcher (each reached on first
// use), the page, the owner's slots of the window, the tray icon and the notifier (read at each
// use), the settings, the program's paths, the clock of its waits and what ends the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_text.h"
#include "base/threads.h"
#include "config/paths.h"

namespace tovalen {

class Clock;
class CodeSigning;
class HttpClient;
class Launcher;
class Page;
class Settings;
class TrayIcon;
class WebView;

class Updater {
 public:
  Updater(std::function<HttpClient&()> http, std::function<CodeSigning&()> code_signing,
          std::function<Launcher&()> launcher, Page& page, const std::shared_ptr<WebView>& window,
          const std::shared_ptr<TrayIcon>& tray, const std::shared_ptr<TrayIcon>& notifier,
          Settings& cfg, const AppPaths& paths, Clock& clock, std::function<void()> quit);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  // Stops the check's waits and joins the check and the installer thread.
  ~Updater() = default;

  // The update-check thread: a first wait, then a check every period, until this object ends.
  void _check_update();
  void _start_update_check();  // starts _check_update on its own thread
  // One check: fetch the manifest, log, and announce a newer build. Failures are logged.
  void _check_update_once();
  void _announce_update(std::int64_t latest);
  // The notice after an update: once per start, when the build differs from the previous run's.
  void _announce_installed();
  // The page's operation: starts the installer thread for the announced address.
  Json do_update();
  // The installer thread's body: download, check, schedule, quit; or report the failure.
  void _install_update(const std::string& url);
  // The installer address of the latest check that found a newer build; absent until then.
  std::optional<std::string> update_url() const;

  // ---- timings and places, read at each use (tests change them before they start anything) --
  std::string update_manifest_url;  // UPDATE_URL
  std::chrono::milliseconds update_first_wait{2000};
  std::chrono::milliseconds update_period{1200000};
  std::chrono::milliseconds update_check_timeout{15000};
  std::chrono::milliseconds installer_timeout{120000};
  // The pause after a failed download attempt; unset, the clock's. Tests record them.
  std::function<void(std::chrono::milliseconds)> installer_pause;
  std::filesystem::path update_temp_dir;  // empty: the system's temporary folder

 private:
  // A pause of the check thread; false once this object is ending.
  bool wait(std::chrono::milliseconds d);
  // Starts a thread of this object; throws once it is ending.
  void start(const std::string& name, std::function<void()> body);
  // Where notifications go: the tray icon, else the notifier; null when neither exists.
  std::shared_ptr<TrayIcon> notes() const;

  std::function<HttpClient&()> http_;
  std::function<CodeSigning&()> code_signing_;
  std::function<Launcher&()> launcher_;
  Page& page_;
  const std::shared_ptr<WebView>& window_;
  const std::shared_ptr<TrayIcon>& tray_;
  const std::shared_ptr<TrayIcon>& notifier_;
  Settings& cfg_;
  const AppPaths& paths_;
  Clock& clock_;
  std::function<void()> quit_;

  mutable std::mutex mu_;
  std::optional<std::string> _update_url;  // guarded by mu_
  bool handoff_running_ = false;           // guarded by mu_
  // The check and the installer thread use everything above: declared last, so they are stopped
  // and joined first.
  ThreadGroup threads_;
};

}  // namespace tovalen
