// The installer hand-off: download the announced installer, check its size and signature,
// schedule it to start once we have ended, and end. The installer is written into a folder made
// for this hand-off alone, which nobody else can enter, so what is checked is what runs.
#include <stdexcept>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/path_utf8.h"
#include "base/private_folder.h"
#include "bridge/page.h"
#include "platform/code_signing.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "update/update_rules.h"
#include "update/updater.h"

namespace tovalen {

namespace {

// Quorvik-Setup.exe on Windows, Tovalen-Setup.run on Linux.
constexpr const char* INSTALLER_NAME = TOVALEN_INSTALLER_NAME;
constexpr const char* INSTALLER_LOG_NAME = "qk-install.log";
constexpr int DOWNLOAD_ATTEMPTS = 4;
constexpr std::size_t SIZE_FLOOR = 1000000;
// Far above any installer; a server that sends more cannot exhaust our memory.
constexpr std::size_t BODY_LIMIT = std::size_t(512) << 20;
constexpr const char* USER_AGENT = "Quorvik";
constexpr std::chrono::seconds START_DELAY{4};
constexpr const char* HANDOFF_RUNNING = "an update is already being downloaded and installed";
constexpr const char* HANDOFF_FOLDER_PREFIX = "tovalen-update-";

// An empty choice means the system's temporary folder.
std::filesystem::path temp_folder(const std::filesystem::path& chosen) {
  return chosen.empty() ? std::filesystem::temp_directory_path() : chosen;
}

}  // namespace

Json Updater::do_update() {
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!_update_url || _update_url->empty()) return Json{{"ok", false}};
    // Two hand-offs would download into the same file at once.
    if (handoff_running_) return Json{{"ok", false}, {"error", HANDOFF_RUNNING}};
    handoff_running_ = true;
    url = *_update_url;
  }
  try {
    start("installer", [this, url] { _install_update(url); });
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mu_);
    handoff_running_ = false;
    return Json{{"ok", false}, {"error", e.what()}};
  }
  return Json{{"ok", true}};
}

void Updater::_install_update(const std::string& url) {
  try {
    log("do_update: downloading " + url);
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"User-Agent", USER_AGENT}};
    req.connect_timeout = installer_timeout;
    req.read_timeout = installer_timeout;
    req.max_body = BODY_LIMIT;
    std::string body, failure;
    bool got = false;
    for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS && !got; ++attempt) {
      try {
        HttpResponse res = http_().request(req);
        if (res.status < 200 || res.status > 299)
          throw std::runtime_error(error_status_text(res.status, res.reason));
        body = std::move(res.body);
        got = true;
      } catch (const std::exception& e) {
        failure = e.what();
        log("do_update: download attempt " + std::to_string(attempt) +
            " failed: " + first_chars(failure, 70));
        const auto pause = attempt_pause(attempt);
        if (installer_pause)
          installer_pause(pause);
        else
          clock_.sleep_s(std::chrono::duration<double>(pause).count());
      }
    }
    if (!got) throw std::runtime_error(failure);
    if (body.size() < SIZE_FLOOR) throw std::runtime_error(too_small_text(body.size()));

    const std::filesystem::path folder =
        make_private_folder(temp_folder(update_temp_dir), HANDOFF_FOLDER_PREFIX);
    try {
      const std::filesystem::path installer = folder / INSTALLER_NAME;
      write_new_file(installer, body, true);
      const std::size_t length = body.size();
      body = std::string();
      // Nobody else can reach the file any more, so what is checked here is what will run.
      const std::string bad = signature_failure(code_signing_().verify(utf8_of_path(installer)),
                                                TOVALEN_UPDATE_PUBLISHER);
      if (!bad.empty()) throw std::runtime_error(bad);
      // We end only for an installer that can start: one this system cannot run would leave the
      // user with no program at all.
      const std::string foreign = launcher_().cannot_run(utf8_of_path(installer));
      if (!foreign.empty()) throw std::runtime_error(foreign);
      log("do_update: downloaded " + std::to_string(length) + " bytes -> launching silently");
      launcher_().start_after(START_DELAY, utf8_of_path(installer),
                              {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                               "/LOG=" + utf8_of_path(folder / INSTALLER_LOG_NAME)});
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      throw;
    }
    log("do_update: installer scheduled (starts in 4s, after we exit)");
  } catch (const std::exception& e) {
    const std::string text = e.what();
    log("do_update FAILED: " + text);
    page_.update_failed(text);
    std::lock_guard<std::mutex> lock(mu_);
    handoff_running_ = false;
    return;
  }
  quit_();
}

}  // namespace tovalen
