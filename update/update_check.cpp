// The update check: the manifest read shortly after start and every period after that, and the
// announcement of a newer build in the page, the tray and by raising the window.
#include <cstdlib>
#include <stdexcept>

#include "app/api.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/threads.h"
#include "platform/http_client.h"
#include "platform/tray_icon.h"
#include "platform/webview.h"
#include "update/update_rules.h"
#include "update/update_url.h"

namespace tovalen {

namespace {

constexpr const char* UPDATE_TRAY_TITLE = "\U0001F195 Tovalen \u2014 update available";
constexpr const char* UPDATE_NOTE = "A newer version is ready. Click to install.";
constexpr const char* UPDATE_NOTE_TITLE = "\U0001F195 Tovalen update";
// A manifest is a few dozen bytes; a server that sends more cannot fill our memory.
constexpr std::size_t MANIFEST_BODY_LIMIT = std::size_t(1) << 20;

}  // namespace

std::string default_update_url() {
  if (!TOVALEN_PACKAGED) {
    if (auto env = env_var("TOVALEN_UPDATE_URL"); env && !env->empty()) return *env;
  }
  return TOVALEN_UPDATE_URL;
}

std::optional<std::string> Api::update_url() const {
  std::lock_guard<std::mutex> lock(update_mu_);
  return _update_url;
}

bool Api::update_wait(std::chrono::milliseconds d) {
  return update_threads_.wait(clock(), std::chrono::duration<double>(d).count()) !=
         ThreadGroup::WaitEnd::stopped;
}

void Api::update_thread(const std::string& name, std::function<void()> body) {
  if (!update_threads_.start(name, std::move(body)))
    throw std::runtime_error("the program is ending");
}

void Api::end_update_threads() {
  update_threads_.stop();
  update_threads_.join();
}

void Api::_start_update_check() {
  update_thread("update-check", [this] { _check_update(); });
}

void Api::_check_update() {
  if (!update_wait(update_first_wait)) return;
  do {
    _check_update_once();
  } while (update_wait(update_period));
}

void Api::_check_update_once() {
  try {
    HttpRequest req;
    req.method = "GET";
    req.url = update_manifest_url;
    req.connect_timeout = update_check_timeout;
    req.read_timeout = update_check_timeout;
    req.max_body = MANIFEST_BODY_LIMIT;
    const HttpResponse res = http().request(req);
    if (res.status < 200 || res.status > 299)
      throw std::runtime_error(error_status_text(res.status, res.reason));
    const Json manifest = parse_manifest(res.body);
    const std::int64_t latest = manifest_version_code(manifest);
    const std::string url = manifest_installer_url(manifest);
    const int installed = app_version_code(paths);
    log("update check: installed=" + std::to_string(installed) +
        " latest=" + std::to_string(latest));
    if (latest > installed && !url.empty() && window) {
      {
        std::lock_guard<std::mutex> lock(update_mu_);
        _update_url = url;
      }
      page.update_available(latest, url);
      log("update banner shown (v" + std::to_string(latest) + ")");
      _announce_update(latest);
    }
  } catch (const std::exception& e) {
    log(std::string("update check failed: ") + e.what());
  }
}

void Api::_announce_update(std::int64_t latest) {
  if (tray) {
    try {
      tray->set_title(UPDATE_TRAY_TITLE);
    } catch (...) {
    }
  }
  if (auto t = _notifier()) {
    try {
      t->notify(UPDATE_NOTE, UPDATE_NOTE_TITLE);
    } catch (...) {
    }
  }
  try {
    if (!window) throw std::runtime_error("no main window");
    window->show();
    log("update announced (v" + std::to_string(latest) + "): tray notification + window raised");
  } catch (const std::exception& e) {
    log(std::string("update announce: ") + e.what());
  }
}

}  // namespace tovalen
