#pragma once
// A tray icon for unit tests: records what it was created with, every title, notification and
// stop, and each notification's click action; run() returns once stopped. Can be told to fail at
// creation or at any call.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray_icon.h"

namespace tovalen {

class FakeTray : public TrayIcon {
 public:
  void create(const std::string& name, const RgbaImage& image, const std::string& title,
              std::vector<TrayMenuItem> menu) override {
    std::lock_guard lock(mu_);
    if (fail_create) throw std::runtime_error("no tray host");
    name_ = name;
    image_ = image;
    titles_.push_back(title);
    menu_ = std::move(menu);
  }
  void run() override {
    std::unique_lock lock(mu_);
    ++runs_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stops_ > 0; });
  }
  void set_title(const std::string& title) override {
    std::lock_guard lock(mu_);
    if (fail_calls) throw std::runtime_error("tray gone");
    titles_.push_back(title);
  }
  void notify(const std::string& message, const std::string& title) override {
    std::lock_guard lock(mu_);
    if (fail_calls) throw std::runtime_error("tray gone");
    notes_.emplace_back(message, title);
  }
  void notify_clickable(const std::string& message, const std::string& title,
                        std::function<void()> on_click) override {
    std::lock_guard lock(mu_);
    if (fail_calls) throw std::runtime_error("tray gone");
    notes_.emplace_back(message, title);
    clicks_.resize(notes_.size());
    clicks_.back() = std::move(on_click);
  }
  void stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
    cv_.notify_all();
    if (fail_calls) throw std::runtime_error("tray gone");
  }

  // Waits until run() has been entered (the tray thread is up).
  void wait_running() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return runs_ > 0; });
  }

  std::string name() {
    std::lock_guard lock(mu_);
    return name_;
  }
  RgbaImage image() {
    std::lock_guard lock(mu_);
    return image_;
  }
  std::vector<TrayMenuItem> menu() {
    std::lock_guard lock(mu_);
    return menu_;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mu_);
    return titles_;
  }
  std::string title() {
    std::lock_guard lock(mu_);
    return titles_.empty() ? std::string() : titles_.back();
  }
  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard lock(mu_);
    return notes_;
  }
  // The click action of notification number `i` (in notes() order); empty when it had none.
  std::function<void()> click_of(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < clicks_.size() ? clicks_[i] : nullptr;
  }
  int stops() {
    std::lock_guard lock(mu_);
    return stops_;
  }

  std::atomic<bool> fail_create{false};
  std::atomic<bool> fail_calls{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string name_;
  RgbaImage image_;
  std::vector<TrayMenuItem> menu_;
  std::vector<std::string> titles_;
  std::vector<std::pair<std::string, std::string>> notes_;
  std::vector<std::function<void()>> clicks_;
  int runs_ = 0, stops_ = 0;
};

}  // namespace tovalen
