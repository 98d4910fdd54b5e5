#pragma once
// What the program pushes to the page: each of the page's callbacks as one function here, its
// script written with the one JSON writer. Fire and forget, but for the update banner: no window
// yet, a page that lacks the function or has not loaded, a window already gone - none of it
// reaches the caller.
#include <cstdint>
#include <memory>
#include <string>

namespace tovalen {

class WebView;

class Page {
 public:
  // `window` is the owner's slot for the main window, empty until there is one; it is read at
  // every push, so a window set later is the one pushed to.
  explicit Page(const std::shared_ptr<WebView>& window) : window_(window) {}

  // window.appStatus(<text>): the status line.
  void status(const std::string& text);
  // window.appLast(<text>): the text a dictation ended with.
  void last(const std::string& text);
  // window.appRefresh(): the account record may have changed; the page asks for the state.
  void refresh();
  // window.appHistory(), where the page has it: the dictation history changed.
  void history();
  // window.appUpdate(<version code>, <installer URL>), where the page has it. Its failure (no
  // window, a page that cannot run it) is passed on: a banner that was not shown is a failed
  // update check.
  void update_available(std::int64_t version_code, const std::string& installer_url);
  // window.appUpdateFailed(<error text>), where the page has it.
  void update_failed(const std::string& error);

 private:
  void run(const std::string& script);
  void run_or_throw(const std::string& script);
  const std::shared_ptr<WebView>& window_;
};

}  // namespace tovalen
