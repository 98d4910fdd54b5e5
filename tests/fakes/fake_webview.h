#pragma once
// A main window for tests: records what the program asks of it and runs everything on the
// calling thread. `call` plays the page calling an operation through the bridge. The hooks let a
// test watch a call as it happens, fail it, or carry posted work to a real GUI loop.
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "platform/webview.h"

namespace tovalen {

class FakeWebView : public WebView {
 public:
  void create(const WindowSpec& ws, Bridge bridge) override {
    std::lock_guard<std::mutex> lock(mu_);
    window_spec_ = ws;
    bridge_ = std::move(bridge);
    visible_ = true;
    created_ = true;
  }
  void on_closing(std::function<bool()> handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = std::move(handler);
  }
  void eval(const std::string& script) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_eval) throw std::runtime_error("page gone");
    scripts_.push_back(script);
  }
  void show() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++shows_;
      if (!destroyed_) visible_ = true;
    }
    if (on_show) on_show();
  }
  void hide() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++hides_;
      visible_ = false;
    }
    if (on_hide) on_hide();
  }
  void resize(int width, int height) override {
    std::lock_guard<std::mutex> lock(mu_);
    sizes_.emplace_back(width, height);
  }
  // Consults the closing handler as the real window does, outside the lock (it may hide).
  void destroy() override {
    std::function<bool()> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = closing_;
    }
    if (handler && !handler()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++destroys_;
      destroyed_ = true;
      visible_ = false;
    }
    if (on_destroy) on_destroy();
  }
  void post_to_ui(std::function<void()> fn) override {
    if (on_post)
      on_post(std::move(fn));
    else
      fn();
  }
  void run(std::function<void()> ready) override {
    if (ready) ready();
  }

  // The page calling `op` with a JSON array text of arguments.
  std::string call(const std::string& op, const std::string& args_json) {
    Bridge bridge;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bridge = bridge_;
    }
    return bridge(op, args_json);
  }

  bool fail_eval = false;
  // Called after show() and destroy() are recorded, outside the lock, on the calling thread; a
  // hook that throws makes the call fail as a broken window's would. Set before use.
  std::function<void()> on_show;
  std::function<void()> on_hide;  // after hide() is recorded, outside the lock
  std::function<void()> on_destroy;
  // Takes the work post_to_ui is given, in place of running it at once (a real GUI loop).
  std::function<void(std::function<void()>)> on_post;

  WindowSpec window_spec() const {
    std::lock_guard<std::mutex> lock(mu_);
    return window_spec_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return scripts_;
  }
  // (function, text) of each window.appStatus / window.appLast call among the scripts from
  // `from` on, in order.
  std::vector<std::pair<std::string, std::string>> pushes(std::size_t from = 0) const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::vector<std::string> all = scripts();
    for (std::size_t i = from; i < all.size(); ++i) {
      const std::string& s = all[i];
      for (const char* fn : {"appStatus", "appLast"}) {
        const std::string head = std::string("window.") + fn + "(";
        if (s.rfind(head, 0) == 0 && s.size() > head.size() && s.back() == ')')
          out.emplace_back(
              fn,
              Json::parse(s.substr(head.size(), s.size() - head.size() - 1)).get<std::string>());
      }
    }
    return out;
  }
  std::vector<std::pair<int, int>> sizes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sizes_;
  }
  int shows() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shows_;
  }
  int hides() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hides_;
  }
  bool visible() const {
    std::lock_guard<std::mutex> lock(mu_);
    return visible_;
  }
  bool destroyed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return destroyed_;
  }
  int destroys() const {
    std::lock_guard<std::mutex> lock(mu_);
    return destroys_;
  }

 private:
  mutable std::mutex mu_;
  WindowSpec window_spec_;
  Bridge bridge_;
  std::function<bool()> closing_;
  std::vector<std::string> scripts_;
  std::vector<std::pair<int, int>> sizes_;
  int shows_ = 0, hides_ = 0, destroys_ = 0;
  bool created_ = false, visible_ = false, destroyed_ = false;
};

}  // namespace tovalen
