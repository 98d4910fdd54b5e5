#pragma once
// Test-only reach into the GTK main window of this process: the view's URI and title, a script's
// value, and a load that goes around the window's navigation policy (its decide-policy
// handlers held back for that one load), to put a page other than ours into the view. Lives in
// the tests alone: the program has no way to do any of this. Each call runs on the GUI thread
// (through post_to_ui) and waits there from a worker thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/webview.h"

namespace tovalen::apptest {

class ViewHooks {
 public:
  explicit ViewHooks(std::shared_ptr<WebView> window) : window_(std::move(window)) {}

  std::string uri() {
    return on_gui<std::string>([](WebKitWebView* v, auto done) {
      const gchar* u = webkit_web_view_get_uri(v);
      done(u ? u : "");
    });
  }

  bool developer_extras() {
    return on_gui<bool>([](WebKitWebView* v, auto done) {
      done(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v)) != FALSE);
    });
  }

  // Context menus from here on: how many the view was asked for, and the stock actions of the
  // last one it went on to show (after the window's own handler, which may drop it).
  struct Menus {
    int asked = 0;
    std::vector<std::vector<int>> shown;
  };
  void watch_context_menus() {
    on_gui<bool>([menus = menus_](WebKitWebView* v, auto done) {
      g_signal_add_emission_hook(
          g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
          [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
            static_cast<Menus*>(data)->asked++;
            return TRUE;
          },
          menus.get(), nullptr);
      g_signal_connect(v, "context-menu", G_CALLBACK(on_menu_shown), menus.get());
      done(true);
    });
  }
  Menus menus() {
    return on_gui<Menus>([menus = menus_](WebKitWebView*, auto done) { done(*menus); });
  }

  // The script's value as JSON text ("undefined" for no value); throws on a script error.
  std::string evaluate(const std::string& script) {
    return on_gui<std::string>([script](WebKitWebView* v, auto done) {
      auto* cb = new std::function<void(std::string)>(done);
      webkit_web_view_evaluate_javascript(
          v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          [](GObject* o, GAsyncResult* r, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> fn(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &error);
            if (!value) {
              (*fn)(std::string("error: ") + (error ? error->message : "?"));
              if (error) g_error_free(error);
              return;
            }
            gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            (*fn)(json ? json : "undefined");
            g_free(json);
            g_object_unref(value);
          },
          cb);
    });
  }

  // Loads `uri` with the policy held back; returns once the load has finished.
  void load_bypassing_policy(const std::string& uri) {
    on_gui<bool>([uri](WebKitWebView* v, auto done) {
      auto* state = new LoadWait{done, 0, {}};
      const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
      const auto unblocked = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
      while (const gulong id =
                 g_signal_handler_find(v, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(v, id);
        state->held.push_back(id);
      }
      state->watch = g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), state);
      webkit_web_view_load_uri(v, uri.c_str());
    });
  }

 private:
  static gboolean on_menu_shown(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer data) {
    std::vector<int> actions;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(i->data);
      if (!webkit_context_menu_item_is_separator(item))
        actions.push_back(webkit_context_menu_item_get_stock_action(item));
    }
    static_cast<Menus*>(data)->shown.push_back(actions);
    return TRUE;  // shown to the test, not on the screen
  }

  struct LoadWait {
    std::function<void(bool)> done;
    gulong watch;
    std::vector<gulong> held;  // the policy's handlers, blocked for the load
  };

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer data) {
    if (e != WEBKIT_LOAD_FINISHED) return;
    auto* wait = static_cast<LoadWait*>(data);
    g_signal_handler_disconnect(view, wait->watch);
    for (gulong id : wait->held) g_signal_handler_unblock(view, id);
    wait->done(true);
    delete wait;
  }

  static WebKitWebView* find_view(GtkWidget* w) {
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
  }

  static WebKitWebView* the_view() {
    WebKitWebView* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) found = find_view(GTK_WIDGET(t->data));
    g_list_free(tops);
    if (!found) throw std::runtime_error("no web view in this process");
    return found;
  }

  // Runs `fn` on the GUI thread with the view and a `done` to call (then or later) with the
  // result; waits for it.
  template <typename T>
  T on_gui(std::function<void(WebKitWebView*, std::function<void(T)>)> fn) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    window_->post_to_ui([fn, promise] {
      try {
        fn(the_view(), [promise](T v) { promise->set_value(std::move(v)); });
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("the GUI thread did not answer");
    return result.get();
  }

  std::shared_ptr<WebView> window_;
  std::shared_ptr<Menus> menus_ = std::make_shared<Menus>();  // kept for the process's life
};

}  // namespace tovalen::apptest
