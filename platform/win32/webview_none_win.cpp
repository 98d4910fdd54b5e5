// The window of a build made without the WebView2 SDK: there is none. The GUI loop still runs,
// so the tray, the shortcut listener, dictation and the update check go on as usual; scripts
// for the page are dropped and closing ends the loop.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "base/threads.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

const char* const NO_WINDOW_LOG =
    "web view: this build has no window (built without the WebView2 SDK); the tray, the shortcut "
    "and dictation run without it";

class NoWebView final : public WebView {
 public:
  void create(const WindowSpec&, Bridge) override { log(NO_WINDOW_LOG); }
  void on_closing(std::function<bool()> handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = std::move(handler);
  }
  void eval(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void resize(int, int) override {}
  void destroy() override {
    post_to_ui([this] {
      std::function<bool()> closing;
      {
        std::lock_guard<std::mutex> lock(mu_);
        closing = closing_;
      }
      if (closing && !closing()) return;
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    });
  }
  void post_to_ui(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  void run(std::function<void()> ready) override {
    if (ready) start_thread("window ready", std::move(ready));
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
      wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      while (!quit_ && !tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
          task();
        } catch (const std::exception& e) {
          log(std::string("GUI task failed: ") + e.what());
        } catch (...) {
          log("GUI task failed: unknown failure");
        }
        lock.lock();
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::function<bool()> closing_;
  bool quit_ = false;
};

}  // namespace

std::shared_ptr<WebView> make_webview() {
  return std::make_shared<NoWebView>();
}

}  // namespace tovalen
