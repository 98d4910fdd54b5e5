// The Updater's making and its threads: what every part of the update shares.
#include "update/updater.h"

#include <stdexcept>

#include "base/clock.h"
#include "update/update_url.h"

namespace tovalen {

Updater::Updater(std::function<HttpClient&()> http, std::function<CodeSigning&()> code_signing,
                 std::function<Launcher&()> launcher, Page& page,
                 const std::shared_ptr<WebView>& window, const std::shared_ptr<TrayIcon>& tray,
                 const std::shared_ptr<TrayIcon>& notifier, Settings& cfg, const AppPaths& paths,
                 Clock& clock, std::function<void()> quit)
    : update_manifest_url(default_update_url()),
      http_(std::move(http)),
      code_signing_(std::move(code_signing)),
      launcher_(std::move(launcher)),
      page_(page),
      window_(window),
      tray_(tray),
      notifier_(notifier),
      cfg_(cfg),
      paths_(paths),
      clock_(clock),
      quit_(std::move(quit)) {}

bool Updater::wait(std::chrono::milliseconds d) {
  return threads_.wait(clock_, std::chrono::duration<double>(d).count()) !=
         ThreadGroup::WaitEnd::stopped;
}

void Updater::start(const std::string& name, std::function<void()> body) {
  if (!threads_.start(name, std::move(body))) throw std::runtime_error("the program is ending");
}

std::shared_ptr<TrayIcon> Updater::notes() const {
  if (auto t = tray_) return t;
  return notifier_;
}

}  // namespace tovalen
