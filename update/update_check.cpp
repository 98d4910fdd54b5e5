// The update check: the manifest read shortly after start and every period after that, and the
// announcement of a newer build in the page, the tray and by raising the window.
#include <stdexcept>

#include "base/clock.h"
#include "base/log.h"
#include "bridge/page.h"
#include "platform/http_client.h"
#include "platform/tray_icon.h"
#include "platform/webview.h"
#include "update/update_rules.h"
#include "update/updater.h"

namespace tovalen {

namespace {

constexpr const char* UPDATE_TRAY_TITLE = "\U0001F195 Tovalen \u2014 update available";
constexpr const char* UPDATE_NOTE = "A newer version is ready. Click to install.";
constexpr const char* UPDATE_NOTE_TITLE = "\U0001F195 Tovalen update";
// A manifest is a few dozen bytes; a server that sends more cannot fill our memory.
constexpr std::size_t MANIFEST_BODY_LIMIT = std::size_t(1) << 20;

}  // namespace

std::optional<std::string> Updater::update_url() const {
  std::lock_guard<std::mutex> lock(mu_);
  return _update_url;
}

void Updater::_start_update_check() {
  start("update-check", [this] { _check_update(); });
}

void Updater::_check_update() {
  if (!wait(update_first_wait)) return;
  do {
    _check_update_once();
  } while (wait(update_period));
}

void Updater::_check_update_once() {
  try {
    HttpRequest req;
    req.method = "GET";
    req.url = update_manifest_url;
    req.connect_timeout = update_check_timeout;
    req.read_timeout = update_check_timeout;
    req.max_body = MANIFEST_BODY_LIMIT;
    const HttpResponse res = http_().request(req);
    if (res.status < 200 || res.status > 299)
      throw std::runtime_error(error_status_text(res.status, res.reason));
    const Json manifest = parse_manifest(res.body);
    const std::int64_t latest = manifest_version_code(manifest);
    const std::string url = manifest_installer_url(manifest);
    const int installed = app_version_code(paths_);
    log("update check: installed=" + std::to_string(installed) +
        " latest=" + std::to_string(latest));
    if (latest > installed && !url.empty() && window_) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        _update_url = url;
      }
      page_.update_available(latest, url);
      log("update banner shown (v" + std::to_string(latest) + ")");
      _announce_update(latest);
    }
  } catch (const std::exception& e) {
    log(std::string("update check failed: ") + e.what());
  }
}

void Updater::_announce_update(std::int64_t latest) {
  if (auto t = tray_) {
    try {
      t->set_title(UPDATE_TRAY_TITLE);
    } catch (...) {
    }
  }
  if (auto t = notes()) {
    try {
      t->notify(UPDATE_NOTE, UPDATE_NOTE_TITLE);
    } catch (...) {
    }
  }
  try {
    const std::shared_ptr<WebView> w = window_;
    if (!w) throw std::runtime_error("no main window");
    w->show();
    log("update announced (v" + std::to_string(latest) + "): tray notification + window raised");
  } catch (const std::exception& e) {
    log(std::string("update announce: ") + e.what());
  }
}

}  // namespace tovalen
