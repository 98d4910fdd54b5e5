// The notice after an update: once per start, when the build differs from the previous run's.
#include <stdexcept>

#include "base/log.h"
#include "bridge/page.h"
#include "config/settings.h"
#include "platform/tray_icon.h"
#include "update/update_rules.h"
#include "update/updater.h"

namespace tovalen {

namespace {

constexpr const char* LAST_VERSION_KEY = "last_version";
constexpr const char* UPDATED_STATUS_HEAD =
    "\u2713 \u05d0\u05e4\u05d3\u05e2\u05d9\u05d8\u05e2\u05d3 (v";
constexpr const char* UPDATED_NOTE_HEAD = "Updated to v";
constexpr const char* UPDATED_NOTE_TAIL = " \u2014 ready to dictate.";
constexpr const char* UPDATED_NOTE_TITLE = "\u2713 Tovalen updated";

}  // namespace

void Updater::_announce_installed() {
  try {
    const std::string current = std::to_string(app_version_code(paths_));
    const std::string seen = seen_version_text(cfg_.get(LAST_VERSION_KEY));
    const InstalledNotice notice = installed_notice(current, seen);
    if (notice.notify) {
      log("updated: " + seen + " -> " + current);
      page_.status(UPDATED_STATUS_HEAD + current + ")");
      if (auto t = notes()) {
        try {
          t->notify(UPDATED_NOTE_HEAD + current + UPDATED_NOTE_TAIL, UPDATED_NOTE_TITLE);
        } catch (...) {
        }
      }
    }
    if (notice.store) {
      cfg_.set(LAST_VERSION_KEY, current);
      cfg_.save();
    }
  } catch (const std::exception& e) {
    log(std::string("announce installed: ") + e.what());
  }
}

}  // namespace tovalen
