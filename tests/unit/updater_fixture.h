#pragma once
// An Updater built from fakes and nothing else: HTTP, signature check and launcher that record
// what they are asked, the owner's window, tray and notifier slots (empty until a test fills
// them), the settings read from the folder's settings.json, and a clock in virtual time. The
// pushes to the page are read back from the window's scripts.
#include <atomic>
#include <filesystem>
#include <memory>

#include "bridge/page.h"
#include "config/paths.h"
#include "config/settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_code_signing.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_launcher.h"
#include "tests/fakes/fake_secret_box.h"
#include "update/updater.h"

namespace tovalen::test {

struct UpdaterParts {
  // The program and resource folder `dir`; `box` as the settings' secret box.
  explicit UpdaterParts(const std::filesystem::path& dir,
                        std::shared_ptr<SecretBox> secret_box = std::make_shared<FakeSecretBox>())
      : paths{dir, dir},
        box(std::move(secret_box)),
        cfg(load_cfg(settings_file(paths), *box), settings_file(paths), box) {}

  AppPaths paths;
  std::shared_ptr<SecretBox> box;
  Settings cfg;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeCodeSigning> signing = std::make_shared<FakeCodeSigning>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<WebView> window;
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<TrayIcon> notifier;
  Page page{window};
  FakeClock clock;
  std::atomic<int> quits{0};
  // Last: its threads end before any of the above goes.
  std::unique_ptr<Updater> updater = std::make_unique<Updater>(
      [h = http]() -> HttpClient& { return *h; }, [s = signing]() -> CodeSigning& { return *s; },
      [l = launcher]() -> Launcher& { return *l; }, page, window, tray, notifier, cfg, paths, clock,
      [this] { ++quits; });
};

}  // namespace tovalen::test
