#pragma once
// The recording indicator: a click-through bar at the bottom centre of the primary screen,
// driven by two atomic fields that the overlay thread reads at every tick. While the bar is
// hidden the ticks stop and the thread sleeps until the next show.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/threads.h"

namespace tovalen {

class OverlayWindow;

// Label tables; a code outside them takes the "yi" entry.
const std::string& rec_label(const std::string& lang);
const std::string& work_label(const std::string& lang);
const std::string& no_mic_label(const std::string& lang);

class RecOverlay {
 public:
  explicit RecOverlay(std::function<std::shared_ptr<OverlayWindow>()> make_window = {});
  // Stops the overlay thread (with a tick at once) and waits for it.
  ~RecOverlay();
  RecOverlay(const RecOverlay&) = delete;
  RecOverlay& operator=(const RecOverlay&) = delete;
  // Starts the overlay thread, at most once in the life of the object.
  void start();
  void show(const std::string& lang = "yi");
  void working(const std::string& lang = "yi");
  void hide();
  // Shows `label` (one of the tables' entries) for `span`, then the bar goes by itself.
  void flash(const std::string& label, std::chrono::milliseconds span);

  bool wanted() const;
  const std::string& label() const { return *_label.load(); }

 private:
  void run_thread();
  // The window's ticks go on (the bar is wanted, or the thread is to end).
  void wake();

  std::function<std::shared_ptr<OverlayWindow>()> make_window_;
  std::atomic<bool> _want{false};
  std::atomic<const std::string*> _label;
  std::atomic<std::int64_t> hide_at_ms_{0};  // steady clock; 0: until hidden
  std::atomic<bool> _started{false};
  std::atomic<bool> stop_{false};
  ThreadGroup thread_;
  std::mutex win_mu_;
  std::shared_ptr<OverlayWindow> win_;  // guarded by win_mu_; while the window's loop runs
};

}  // namespace tovalen
