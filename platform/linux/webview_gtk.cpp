// The main window on GTK 3 and WebKitGTK 4.1. The page reaches the bridge through
// `window.tovalen.<op>(...args)`, which answers a Promise; each call runs on a thread of its
// own and its answer comes back to the page on the GUI thread. GTK is touched on the GUI thread
// only: every request from elsewhere is carried there through the default main context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/json_text.h"
#include "app/threads.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

const char* const MESSAGE_HANDLER = "tovalen";

// Injected at document start. `window.tovalen` is a Proxy: any property is an operation that
// posts {id, op, args} and answers a Promise; `__tovalenResolve(id, ok, answer)` settles it.
// A failed call rejects with an Error whose message is the failure's text.
const char* const SHIM = R"JS((function () {
  if (window.tovalen) return;
  var pending = new Map();
  var next = 1;
  Object.defineProperty(window, '__tovalenResolve', {
    value: function (id, ok, answer) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(answer);
      else p.reject(new Error(answer && typeof answer.error === 'string' ? answer.error
                                                                         : 'bridge call failed'));
    }
  });
  function call(op, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, {resolve: resolve, reject: reject});
      try {
        window.webkit.messageHandlers.tovalen.postMessage(
            JSON.stringify({id: id, op: op, args: args}));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }
  var bridge = new Proxy({}, {
    get: function (_target, op) {
      // Not operations: lets the object be awaited, printed and inspected.
      if (typeof op !== 'string' || op === 'then' || op === 'toJSON') return undefined;
      return function () { return call(op, Array.prototype.slice.call(arguments)); };
    }
  });
  Object.defineProperty(window, 'tovalen', {value: bridge});
})();)JS";

// What the GUI thread owns. Shared with every posted task, so a task that arrives after the
// window is gone finds `alive` false and does nothing.
struct Shared {
  std::thread::id gui;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> alive{false};
  bool in_loop = false;
  std::function<bool()> closing;
  WebView::Bridge bridge;
};

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (...) {
    // Nothing crosses into GTK.
  }
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) {
  delete static_cast<Task*>(data);
}

void to_gui(const std::shared_ptr<Shared>& s, Task fn) {
  if (std::this_thread::get_id() == s->gui) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), drop_task);
}

void run_script(Shared& s, const std::string& script) {
  if (!s.alive || !s.view) return;
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Consulted for every close: the close button and the program's own destroy().
bool may_close(Shared& s) {
  if (!s.closing) return true;
  try {
    return s.closing();
  } catch (...) {
    return false;
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE stops the close; FALSE lets GTK destroy the window.
  return may_close(**static_cast<std::shared_ptr<Shared>*>(data)) ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<Shared>*>(data);
  s.alive = false;
  s.window = nullptr;
  s.view = nullptr;
  if (s.in_loop) gtk_main_quit();
}

std::string error_answer(const std::string& text) {
  try {
    return json_text(Json{{"error", text}});
  } catch (...) {
    return R"({"error":"bridge call failed"})";
  }
}

// A call of the page: runs the bridge on its own thread (it may block for minutes; several run
// at once) and settles the page's promise on the GUI thread.
std::string settle_script(long long id, bool ok, const std::string& answer) {
  return "window.__tovalenResolve(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         answer + ")";
}

void dispatch_call(const std::shared_ptr<Shared>& s, long long id, std::string op,
                   std::string args) {
  try {
    start_thread("bridge " + op, [s, id, op, args] {
      bool ok = false;
      std::string answer;
      try {
        answer = s->bridge(op, args);
        // A malformed answer would break the settling script and leave the promise hanging.
        if (!Json::accept(answer)) throw std::runtime_error("the bridge answered no JSON");
        ok = true;
      } catch (const std::exception& e) {
        answer = error_answer(e.what());
      } catch (...) {
        answer = error_answer("bridge call failed");
      }
      const std::string script = settle_script(id, ok, answer);
      to_gui(s, [s, script] { run_script(*s, script); });
    });
  } catch (const std::exception& e) {
    // No thread for the call (out of threads or memory): the page still gets its answer.
    run_script(*s, settle_script(id, false, error_answer(e.what())));
  }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto s = static_cast<std::shared_ptr<Shared>*>(data);
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    Json call = parse_json(message);
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return;
    const long long id = call["id"].get<long long>();
    std::string op = call.contains("op") && call["op"].is_string() ? call["op"].get<std::string>()
                                                                   : std::string();
    Json args = call.contains("args") ? call["args"] : Json::array();
    dispatch_call(*s, id, op, json_text(args));
  } catch (...) {
  }
}
G_GNUC_END_IGNORE_DEPRECATIONS

void delete_shared_ref(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<Shared>*>(data);
}

class GtkWebView final : public WebView {
 public:
  void create(const WindowSpec& ws, Bridge bridge) override {
    s_->gui = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    s_->bridge = std::move(bridge);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
    GdkGeometry hints{};
    hints.min_width = ws.min_width;
    hints.min_height = ws.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect_data(content,
                          (std::string("script-message-received::") + MESSAGE_HANDLER).c_str(),
                          G_CALLBACK(on_script_message), new std::shared_ptr<Shared>(s_),
                          delete_shared_ref, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, MESSAGE_HANDLER);
    WebKitUserScript* shim =
        webkit_user_script_new(SHIM, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);  // the view holds it
    GdkRGBA colour;
    if (gdk_rgba_parse(&colour, ws.background.c_str()))
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &colour);
    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event),
                          new std::shared_ptr<Shared>(s_), delete_shared_ref, GConnectFlags(0));
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          new std::shared_ptr<Shared>(s_), delete_shared_ref, GConnectFlags(0));

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(ws.page.c_str(), nullptr, &error);
    if (!uri) {
      std::string text = error ? error->message : "bad page path";
      if (error) g_error_free(error);
      gtk_widget_destroy(window);
      throw std::runtime_error("cannot open page " + ws.page + ": " + text);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);

    s_->window = window;
    s_->view = WEBKIT_WEB_VIEW(view);
    s_->alive = true;
    gtk_widget_show_all(window);
  }

  void on_closing(std::function<bool()> handler) override {
    auto s = s_;
    to_gui(s, [s, handler = std::move(handler)] { s->closing = handler; });
  }

  void eval(const std::string& script) override {
    auto s = s_;
    to_gui(s, [s, script] { run_script(*s, script); });
  }

  void show() override {
    auto s = s_;
    to_gui(s, [s] {
      if (s->alive) gtk_window_present(GTK_WINDOW(s->window));
    });
  }

  void hide() override {
    auto s = s_;
    to_gui(s, [s] {
      if (s->alive) gtk_widget_hide(s->window);
    });
  }

  void resize(int width, int height) override {
    auto s = s_;
    to_gui(s, [s, width, height] {
      if (s->alive) gtk_window_resize(GTK_WINDOW(s->window), width, height);
    });
  }

  void destroy() override {
    auto s = s_;
    to_gui(s, [s] {
      if (s->alive && may_close(*s)) gtk_widget_destroy(s->window);
    });
  }

  void post_to_ui(std::function<void()> fn) override { to_gui(s_, std::move(fn)); }

  void run(std::function<void()> ready) override {
    if (!s_->alive) return;
    auto* start = new std::function<void()>(std::move(ready));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(data);
          try {
            start_thread("webview-ready", *fn);
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        start, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    s_->in_loop = true;
    gtk_main();
    s_->in_loop = false;
  }

 private:
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace

std::shared_ptr<WebView> make_webview() {
  return std::make_shared<GtkWebView>();
}

}  // namespace tovalen
