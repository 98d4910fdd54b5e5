// The main window on GTK 3 and WebKitGTK 4.1. The page reaches the bridge through
// `window.tovalen.<op>(...args)`, which answers a Promise; each call runs on a thread of its
// own and its answer comes back to the page on the GUI thread. GTK is touched on the GUI thread
// only: every request from elsewhere is carried there through the default main context.
// What the view may show and whom the bridge answers is decided in platform/webview_policy;
// this file only hands WebKit's events to it and carries out its answers.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/environment.h"
#include "base/log.h"
#include "base/threads.h"
#include "platform/webview.h"
#include "platform/webview_bridge.h"
#include "platform/webview_policy.h"

namespace tovalen {

namespace {

const char* const MESSAGE_HANDLER = "tovalen";
// How the page's script reaches MESSAGE_HANDLER.
const char* const WEBKIT_POST = "window.webkit.messageHandlers.tovalen.postMessage";
// Set to 1 in a development build for the web inspector and the full context menu.
const char* const INSPECTOR_VARIABLE = "TOVALEN_WEB_INSPECTOR";
const char* const NOT_OUR_PAGE = "the bridge answers only the program's own page";
// Calls `callee` (a dotted name from the page's global object) with the arguments in `args`
// (a JSON array), as `callee(...)` would.
const char* const CALL_BODY =
    "const path = callee.split('.'); let self = globalThis;"
    " for (let i = 0; i + 1 < path.length; ++i) self = self[path[i]];"
    " self[path[path.length - 1]].apply(self, JSON.parse(args));";
// What the web and the network process may hold (MB) before WebKit's memory pressure handler
// releases their caches, at these fractions of it; they are never killed for it. Idle with the
// page drawn the web process's anonymous memory is about 11 MB, and dictating grows it to about
// 22; with these it was back to 15 MB after a hundred dictations (22 with a limit of 64 MB,
// whose fractions it never reached). While above a fraction it releases at every poll, so the
// polls are seldom: each also reads the process's memory map.
const unsigned WEB_MEMORY_MB = 40;
const unsigned NETWORK_MEMORY_MB = 32;
const double RELEASE_CACHES_AT = 0.5;
const double RELEASE_ALL_AT = 0.75;
const double NEVER_KILLED = 0;
const double MEMORY_POLL_S = 30;
// The program's own process draws the page's frames from shared memory and needs no GL: GDK is
// told not to probe GLX, and the GL vendor library's EGL front is started with no vendor listed,
// so neither loads a driver (under software rendering Mesa's with its LLVM: 56 MB of this
// process's resident memory).
// The web process composites with EGL and aborts without it: the vendor list is given back before
// it starts, so it inherits the user's own.
const char* const GDK_GL_VARIABLE = "GDK_GL";
const char* const GDK_GL_OFF = "disable";
const char* const EGL_VENDORS_VARIABLE = "__EGL_VENDOR_LIBRARY_FILENAMES";
const char* const NO_EGL_VENDOR = "/dev/null";
const char* const EGL_QUERY_STRING = "eglQueryString";
const int EGL_EXTENSIONS_NAME = 0x3055;  // EGL_EXTENSIONS
// The page's script runs in the web process's interpreter only: its few functions gain nothing
// from JavaScriptCore's compilers, whose code and profiles held about 5 MB there after a few
// dictations (and 8 MB of the web process's start). A value the user set is kept.
const char* const JIT_VARIABLE = "JSC_useJIT";
const char* const JIT_OFF = "false";
// Once the page has had no push for this long (a dictation is over), the C library gives the
// freed parts of this process's heaps back to the system, so that what a dictation's threads
// freed need not stay resident.
const guint TRIM_AFTER_QUIET_S = 5;

// Context-menu entries that edit or copy text; without the developer tools nothing else is
// offered (no reload, inspect, back, forward, or opening and saving of links and images).
const WebKitContextMenuAction EDITING_ACTIONS[] = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
};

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
  std::string page;  // the URI the window was opened on
  std::function<void(const std::string&)> open_link;
  guint trim_timer = 0;  // the pending heap trim, 0 when none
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

gboolean trim_heaps(gpointer data) {
  (*static_cast<std::shared_ptr<Shared>*>(data))->trim_timer = 0;
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

// Puts the trim off until the pushes have stopped: each push moves it on.
void trim_heaps_when_quiet(const std::shared_ptr<Shared>& s) {
  if (s->trim_timer) g_source_remove(s->trim_timer);
  s->trim_timer = g_timeout_add_seconds_full(
      G_PRIORITY_LOW, TRIM_AFTER_QUIET_S, trim_heaps, new std::shared_ptr<Shared>(s),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

// Pushes and answers are calls with JSON arguments: they run through this one function body,
// which JavaScriptCore compiles once, with the callee and the arguments as data. Evaluated as
// scripts, each distinct text would stay compiled in its code cache (megabytes after a few
// hundred dictations).
void run_script(Shared& s, const std::string& script) {
  if (!s.alive || !s.view) return;
  const std::optional<ScriptCall> call = read_script_call(script);
  if (!call || !g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) {
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "callee", "s", call->callee.c_str());
  g_variant_dict_insert(&args, "args", "s", call->args_json.c_str());
  webkit_web_view_call_async_javascript_function(s.view, CALL_BODY, -1, g_variant_dict_end(&args),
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
  if (s.trim_timer) g_source_remove(s.trim_timer);
  s.trim_timer = 0;
  if (s.in_loop) gtk_main_quit();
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
    std::optional<BridgeCall> call = read_bridge_call(message);
    if (!call) return;
    // WebKitGTK does not say which frame posted a message; the main frame is the only one that
    // can hold a document, since every frame's document is refused in on_decide_policy.
    const gchar* shown = (*s)->view ? webkit_web_view_get_uri((*s)->view) : nullptr;
    const std::string caller = shown ? shown : "";
    if (!bridge_call_allowed((*s)->page, caller, true)) {
      log("bridge call refused: " + call->op + " from " + uri_for_log(caller));
      run_script(**s, bridge_settle_script(call->id, false, bridge_error_answer(NOT_OUR_PAGE)));
      return;
    }
    std::shared_ptr<Shared> shared = *s;
    run_bridge_call(shared->bridge, std::move(*call), [shared](const std::string& script) {
      to_gui(shared, [shared, script] {
        run_script(*shared, script);
        trim_heaps_when_quiet(shared);
      });
    });
  } catch (...) {
  }
}
G_GNUC_END_IGNORE_DEPRECATIONS

NavigationRequest navigation_request(WebKitNavigationAction* action, NavigationTarget target) {
  NavigationRequest r;
  r.target = target;
  r.user_clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  r.uri = uri ? uri : "";
  return r;
}

NavigationRequest navigation_request(WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return navigation_request(webkit_navigation_policy_decision_get_navigation_action(
                                  WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                              type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                  ? NavigationTarget::new_window
                                  : NavigationTarget::main_frame);
  }
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  NavigationRequest r;
  r.target = webkit_response_policy_decision_is_main_frame_main_resource(response)
                 ? NavigationTarget::main_frame
                 : NavigationTarget::sub_frame;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  r.uri = uri ? uri : "";
  return r;
}

// Decides with the policy and does what it says, but for loading: answers whether to load.
bool may_load(Shared& s, const NavigationRequest& request) {
  switch (decide_navigation(s.page, request)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::open_in_browser:
      log("link handed to the browser: " + uri_for_log(request.uri));
      if (s.open_link) s.open_link(request.uri);
      return false;
    case NavigationDecision::refuse:
      break;
  }
  log("navigation refused: " + uri_for_log(request.uri));
  return false;
}

// Every load, frame and window the page asks for. A frame's load is seen here only as its
// response (WebKitGTK gives a navigation no frame), which is refused unless it is the main
// frame's.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<Shared>*>(data);
  bool load = false;
  try {
    load = may_load(s, navigation_request(decision, type));
  } catch (...) {
  }
  if (load)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() comes here without a policy decision. No window is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  try {
    may_load(**static_cast<std::shared_ptr<Shared>*>(data),
             navigation_request(action, NavigationTarget::new_window));
  } catch (...) {
  }
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool editing = false;
    for (WebKitContextMenuAction a : EDITING_ACTIONS) editing = editing || a == action;
    if (!editing && !webkit_context_menu_item_is_separator(item))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Our value for a variable the user has not set; theirs is kept.
void set_env_default(const char* name, const char* value) {
  if (!env_var(name)) set_env_var(name, value);
}

// Before GTK opens the display and before WebKit's first EGL call, both in this process only.
// libEGL is already loaded (WebKit links it); its first call reads the vendor list once.
void keep_gl_out_of_this_process() {
  set_env_default(GDK_GL_VARIABLE, GDK_GL_OFF);
  using QueryString = const char* (*)(void*, int);
  auto* query = reinterpret_cast<QueryString>(::dlsym(RTLD_DEFAULT, EGL_QUERY_STRING));
  if (!query) return;
  const std::optional<std::string> users = env_var(EGL_VENDORS_VARIABLE);
  set_env_var(EGL_VENDORS_VARIABLE, NO_EGL_VENDOR);
  query(nullptr, EGL_EXTENSIONS_NAME);
  set_env_var(EGL_VENDORS_VARIABLE, users);
}

// One local page in one window needs neither accelerated compositing (under software
// rendering it only costs memory and time) nor caches of pages and resources kept for later
// visits, nor media, WebGL or Web Audio, nor anything kept on disk for the sites it visits (the
// page keeps nothing in web storage or cookies). The web and network processes are asked to give
// back their caches once they hold more than a page needs. (Frames in shared memory in place of
// DMA buffers were measured to cost the web process more once the page had been used, and are
// left to WebKit.)
WebKitMemoryPressureSettings* memory_pressure(unsigned limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  // The strict threshold first: the conservative one must stay below it (WebKit's default strict
  // threshold is lower than ours, and a conservative one at or above it is refused).
  webkit_memory_pressure_settings_set_strict_threshold(settings, RELEASE_ALL_AT);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, RELEASE_CACHES_AT);
  webkit_memory_pressure_settings_set_kill_threshold(settings, NEVER_KILLED);
  webkit_memory_pressure_settings_set_poll_interval(settings, MEMORY_POLL_S);
  return settings;
}

// The one context of the program's views, made with the first: every view shares its web and
// network processes, as they would share WebKit's default context.
WebKitWebContext* lean_web_context() {
  static WebKitWebContext* const context = [] {
    set_env_default(JIT_VARIABLE, JIT_OFF);
    WebKitMemoryPressureSettings* network = memory_pressure(NETWORK_MEMORY_MB);
    webkit_website_data_manager_set_memory_pressure_settings(network);
    webkit_memory_pressure_settings_free(network);
    WebKitMemoryPressureSettings* web = memory_pressure(WEB_MEMORY_MB);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* made = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                 data, "memory-pressure-settings", web, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(web);
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return made;
  }();
  return context;
}

void lean_settings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

void delete_shared_ref(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<Shared>*>(data);
}

class GtkWebView final : public WebView {
 public:
  void create(const WindowSpec& ws, Bridge bridge) override {
    s_->gui = std::this_thread::get_id();
    keep_gl_out_of_this_process();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    s_->bridge = std::move(bridge);
    s_->page = page_uri(ws.page);
    s_->open_link = ws.open_link;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
    GdkGeometry hints{};
    hints.min_width = ws.min_width;
    hints.min_height = ws.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitWebContext* context = lean_web_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect_data(content,
                          (std::string("script-message-received::") + MESSAGE_HANDLER).c_str(),
                          G_CALLBACK(on_script_message), new std::shared_ptr<Shared>(s_),
                          delete_shared_ref, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, MESSAGE_HANDLER);
    const std::string shim_script = bridge_shim_script(WEBKIT_POST);
    WebKitUserScript* shim =
        webkit_user_script_new(shim_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    auto* web = WEBKIT_WEB_VIEW(view);
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new std::shared_ptr<Shared>(s_), delete_shared_ref, GConnectFlags(0));
    g_signal_connect_data(view, "create", G_CALLBACK(on_create), new std::shared_ptr<Shared>(s_),
                          delete_shared_ref, GConnectFlags(0));
    // Nothing dragged onto the window (a file, a link, text) reaches the page or loads.
    gtk_drag_dest_unset(view);
    const bool tools = developer_tools_enabled(TOVALEN_PACKAGED, env_var(INSPECTOR_VARIABLE));
    WebKitSettings* settings = webkit_web_view_get_settings(web);
    webkit_settings_set_enable_developer_extras(settings, tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    lean_settings(settings);
    if (!tools) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    GdkRGBA colour;
    if (gdk_rgba_parse(&colour, ws.background.c_str()))
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &colour);
    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event),
                          new std::shared_ptr<Shared>(s_), delete_shared_ref, GConnectFlags(0));
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          new std::shared_ptr<Shared>(s_), delete_shared_ref, GConnectFlags(0));

    webkit_web_view_load_uri(web, s_->page.c_str());

    s_->window = window;
    s_->view = web;
    s_->alive = true;
    gtk_widget_show_all(window);
  }

  void on_closing(std::function<bool()> handler) override {
    auto s = s_;
    to_gui(s, [s, handler = std::move(handler)] { s->closing = handler; });
  }

  void eval(const std::string& script) override {
    auto s = s_;
    to_gui(s, [s, script] {
      run_script(*s, script);
      trim_heaps_when_quiet(s);
    });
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
