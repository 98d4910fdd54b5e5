#pragma once
// An Api over fakes in a private folder, with a FakeWebView as its main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/api.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_shell.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {

class AppApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("app");
    Platform p;
    p.secret_box = [box = box_] { return box; };
    p.shell = [shell = shell_] { return shell; };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
  }
  void TearDown() override {
    // Deleting the Api stops and joins its listener and dictation threads first.
    api_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void attach_window() { api_->window = window_; }

  std::filesystem::path dir_;
  std::shared_ptr<FakeSecretBox> box_ = std::make_shared<FakeSecretBox>();
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<FakeWebView> window_ = std::make_shared<FakeWebView>();
  std::unique_ptr<Api> api_;
};

}  // namespace tovalen
