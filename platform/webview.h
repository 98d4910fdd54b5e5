#pragma once
// The main window: a native window showing a local page, with the bridge offered to its script.
#include <functional>
#include <memory>
#include <string>

namespace tovalen {

struct WindowSpec {
  std::string title;
  std::string page;  // full path of a local HTML file
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::string background;  // "#rrggbb", shown until the page paints
  // Given a web link the user clicked in the page, for the system's browser; the window itself
  // shows only its page. Called on the GUI thread: it must not block.
  std::function<void(const std::string& uri)> open_link;
};

class WebView {
 public:
  // Answers one bridge call: operation name and its arguments as a JSON array text; returns
  // the answer as JSON text. Runs on a worker thread, never the GUI thread; may block. An
  // exception becomes an error answer to the page.
  using Bridge = std::function<std::string(const std::string& op, const std::string& args_json)>;

  virtual ~WebView() = default;
  virtual void create(const WindowSpec& ws, Bridge bridge) = 0;
  // The closing handler is consulted for every close, the program's own destroy() included;
  // false cancels the close.
  virtual void on_closing(std::function<bool()> handler) = 0;
  // From any thread; each is carried to the GUI thread.
  virtual void eval(const std::string& script) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void resize(int width, int height) = 0;
  virtual void destroy() = 0;
  virtual void post_to_ui(std::function<void()> fn) = 0;
  // Runs the GUI loop on the calling thread; calls `ready` once on another thread after the
  // loop has started; returns when the window has been destroyed.
  virtual void run(std::function<void()> ready) = 0;
};

std::shared_ptr<WebView> make_webview();

}  // namespace tovalen
