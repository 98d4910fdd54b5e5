#pragma once
// An Api with real HTTP and real signature checks against release files served on 127.0.0.1,
// with fakes for the window, the tray and the launcher.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/api.h"
#include "backend/redirects.h"
#include "backend/routes.h"
#include "base/log.h"
#include "platform/http_client.h"
#include "platform/linux/code_signing_openssl.h"
#include "tests/fakes/fake_launcher.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_tray.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/log_messages.h"
#include "tests/support/signed_fixtures.h"
#include "tests/support/temp_dir.h"

namespace tovalen::test {

struct UpdateRig {
  UpdateRig() {
    std::filesystem::create_directories(dir.path / "ui");
    std::filesystem::create_directories(release());
    std::filesystem::create_directories(temp());
    files = std::make_shared<backend::ReleaseFiles>(release());
    backend::attach_release_files(server, files);
    backend::attach_redirects(server);
    port = server.start();
    Platform p;
    p.secret_box = [b = std::make_shared<FakeSecretBox>()] { return b; };
    p.system_info = [s = std::make_shared<FakeSystemInfo>()] { return s; };
    p.http_client = [] { return make_http_client(); };
    p.code_signing = [] {
      return make_openssl_code_signing((signed_fixtures() / "trusted-ca.pem").string());
    };
    p.launcher = [l = launcher] { return l; };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir.path, dir.path});
    api->window = window;
    api->tray = tray;
    api->updater.update_manifest_url = base() + backend::RELEASE_PREFIX + backend::MANIFEST_NAME;
    api->updater.update_temp_dir = temp();
    api->updater.installer_pause = [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(mu);
      pauses.push_back(d.count());
    };
    log_open_file(log_file().string());
  }
  ~UpdateRig() {
    server.stop();
    api.reset();  // waits for its update threads
    log_open_file("");
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::filesystem::path release() const { return dir / "release"; }
  std::filesystem::path temp() const { return dir / "tmp"; }
  std::filesystem::path log_file() const { return dir / "startup.log"; }
  // The folder a hand-off made for itself in temp(): its only entry. Empty when there is none.
  std::filesystem::path handoff_folder() const {
    std::vector<std::filesystem::path> made;
    for (const auto& e : std::filesystem::directory_iterator(temp()))
      if (e.path().filename().string().rfind("tovalen-update-", 0) == 0) made.push_back(e.path());
    return made.size() == 1 ? made[0] : std::filesystem::path();
  }
  std::filesystem::path installer() const { return handoff_folder() / TOVALEN_INSTALLER_NAME; }

  void set_installed(const std::string& version_txt) {
    std::ofstream(dir / "ui" / "version.txt", std::ios::binary | std::ios::trunc) << version_txt;
  }
  void write_manifest(const std::string& text) {
    std::ofstream(release() / backend::MANIFEST_NAME, std::ios::binary | std::ios::trunc) << text;
  }
  // Publishes a fixture as the installer a manifest names, and answers that address.
  std::string publish(const std::string& fixture, std::int64_t version) {
    const std::string name = "Quorvik-Setup-" + std::to_string(version) + ".exe";
    std::filesystem::copy_file(signed_fixtures() / fixture, release() / name,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string url = base() + backend::RELEASE_PREFIX + name;
    write_manifest(json_text(Json{{"versionCode", version}, {"url", url}}));
    return url;
  }
  std::vector<std::string> logs() const { return log_messages(log_file()); }
  std::vector<long long> paused() {
    std::lock_guard<std::mutex> lock(mu);
    return pauses;
  }

  TempDir dir;
  backend::HttpServer server;
  std::shared_ptr<backend::ReleaseFiles> files;
  int port = 0;
  std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::unique_ptr<Api> api;
  std::mutex mu;
  std::vector<long long> pauses;
};

}  // namespace tovalen::test
