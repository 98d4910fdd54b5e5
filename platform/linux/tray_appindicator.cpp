// The tray icon as a StatusNotifierItem (libayatana-appindicator) with a GTK menu, and
// notifications through libnotify.
//
// Threads: GTK is single-threaded and its loop is the main window's, on the GUI thread. The
// icon's widgets therefore live on the GUI thread: every widget call is carried there with
// g_main_context_invoke on the default context (run at once when no loop owns it, as during
// start-up before the loop runs). run() is the tray thread's loop: a queue of work that it
// takes until stop(). A menu item's "activate" signal, which GTK raises on the GUI thread,
// only puts the item's action on that queue, so the actions run on the tray thread and may
// block or stop the icon without holding up the GUI loop. Notifications go through the same
// queue, since showing one waits for the notification server; a click on one is carried to the
// queue as a menu item's activation is.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray_icon.h"

namespace tovalen {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr int WATCHER_CHECK_MS = 1500;
constexpr auto GUI_ANSWER_TIMEOUT = std::chrono::seconds(10);
constexpr const char* NOTIFY_APP_NAME = "Tovalen";
// A click on the notification's body invokes its "default" action.
constexpr const char* NOTE_CLICK_ACTION = "default";
constexpr const char* NOTE_CLICK_LABEL =
    "\u05e7\u05d0\u05b8\u05e4\u05bc\u05d9\u05e8\u05df";  // "קאָפּירן"

// Runs fn on the GUI thread. On the GUI thread itself it runs at once when no loop owns the
// default context (start-up before the loop, the end after it). Any other thread only ever
// queues it: when no loop runs, the context is free to take, and GTK would run on that thread.
void on_gui(bool on_gui_thread, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  const GSourceFunc run = [](gpointer p) -> gboolean {
    try {
      (*static_cast<std::function<void()>*>(p))();
    } catch (...) {
      // Nothing may cross into GLib's C frames.
    }
    return G_SOURCE_REMOVE;
  };
  const GDestroyNotify drop = [](gpointer p) { delete static_cast<std::function<void()>*>(p); };
  if (on_gui_thread)
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
  else
    g_idle_add_full(G_PRIORITY_DEFAULT, run, heap, drop);
}

std::string gerror_text(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// A tray host is there when some process owns the watcher's name on the session bus.
void require_tray_host() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) throw std::runtime_error("no D-Bus session bus: " + gerror_text(err));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", WATCHER_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      WATCHER_CHECK_MS, nullptr, &err);
  // The reference is kept on purpose: dropping the last one closes the shared session
  // connection while the indicator library is fetching it for itself, which can leave the icon
  // unregistered.
  if (!reply) throw std::runtime_error("no tray host: " + gerror_text(err));
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned)
    throw std::runtime_error(std::string("no tray host: ") + WATCHER_NAME +
                             " is not on the session bus");
}

std::filesystem::path make_private_dir() {
  std::string base = g_get_user_runtime_dir();
  std::string tmpl = base + "/tovalen-tray-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a folder for the tray icon");
  return std::filesystem::path(buf.data());
}

void write_png(const RgbaImage& image, const std::filesystem::path& file) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    throw std::runtime_error("tray image has no pixels");
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  if (!pb) throw std::runtime_error("cannot hold the tray image");
  GError* err = nullptr;
  const gboolean ok = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) throw std::runtime_error("cannot write the tray image: " + gerror_text(err));
}

class AppIndicatorTray : public TrayIcon, public std::enable_shared_from_this<AppIndicatorTray> {
 public:
  ~AppIndicatorTray() override { remove_icon_dir(); }

  void create(const std::string& name, const RgbaImage& image, const std::string& title,
              std::vector<TrayMenuItem> menu) override {
    // GTK widgets cannot exist before GTK has a display (the main window brings it up).
    if (!gdk_display_get_default()) throw std::runtime_error("GTK is not initialised");
    gui_thread_ = std::this_thread::get_id();
    require_tray_host();
    items_ = std::move(menu);
    icon_dir_ = make_private_dir();
    icon_name_ = name;
    icon_file_ = icon_dir_ / (name + ".png");
    write_png(image, icon_file_);

    struct Outcome {
      std::mutex mu;
      bool abandoned = false;
      std::promise<std::string> done;  // empty text: created
    };
    auto outcome = std::make_shared<Outcome>();
    auto answer = outcome->done.get_future();
    auto self = shared_from_this();
    on_gui(true, [self, outcome, name, title] {
      std::lock_guard lock(outcome->mu);
      if (outcome->abandoned) return;
      try {
        self->build_on_gui(name, title);
        outcome->done.set_value("");
      } catch (const std::exception& e) {
        outcome->done.set_value(e.what());
      }
    });
    if (answer.wait_for(GUI_ANSWER_TIMEOUT) != std::future_status::ready) {
      std::lock_guard lock(outcome->mu);
      if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        outcome->abandoned = true;
        remove_icon_dir();
        throw std::runtime_error("the GUI thread did not answer");
      }
    }
    if (std::string error = answer.get(); !error.empty()) {
      remove_icon_dir();
      throw std::runtime_error(error);
    }
  }

  void run() override {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  void set_title(const std::string& title) override {
    auto self = shared_from_this();
    on_gui(on_gui_thread(), [self, title] {
      if (!self->indicator_) return;
      app_indicator_set_title(self->indicator_, title.c_str());
      // Hosts show the accessible description where they have no title of their own.
      app_indicator_set_icon_full(self->indicator_, self->icon_name_.c_str(), title.c_str());
    });
  }

  void notify(const std::string& message, const std::string& title) override {
    notify_clickable(message, title, nullptr);
  }

  void notify_clickable(const std::string& message, const std::string& title,
                        std::function<void()> on_click) override {
    auto icon = icon_file_.string();
    post([message, title, icon, tray = weak_from_this(), on_click = std::move(on_click)] {
      try {
        if (!notify_is_initted() && !notify_init(NOTIFY_APP_NAME)) return;
        NotifyNotification* n =
            notify_notification_new(title.c_str(), message.c_str(), icon.c_str());
        const bool clickable = static_cast<bool>(on_click);
        if (clickable) {
          // The server's answer arrives on the GUI loop's context, where libnotify's bus proxy
          // delivers; the action itself goes to the tray thread, as a menu item's does.
          notify_notification_add_action(n, NOTE_CLICK_ACTION, NOTE_CLICK_LABEL, on_note_click,
                                         new ItemAction{tray, on_click},
                                         [](gpointer p) { delete static_cast<ItemAction*>(p); });
          // Held until the server closes it: the click comes to this object.
          g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* note, gpointer) {
                             g_object_unref(note);
                           }),
                           nullptr);
        }
        GError* err = nullptr;
        const bool shown = notify_notification_show(n, &err);
        if (err) g_error_free(err);
        if (!clickable || !shown) g_object_unref(n);
      } catch (...) {
      }
    });
  }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    // Always carried over, so that a second stop after the GUI loop has ended still removes
    // an icon whose first removal never got to run.
    auto self = shared_from_this();
    on_gui(on_gui_thread(), [self] { self->teardown_on_gui(); });
  }

 private:
  struct ItemRef {
    std::weak_ptr<AppIndicatorTray> tray;
    std::size_t index;
  };
  struct ItemAction {
    std::weak_ptr<AppIndicatorTray> tray;
    std::function<void()> action;
  };

  bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    if (auto tray = ref->tray.lock()) {
      if (ref->index < tray->items_.size() && tray->items_[ref->index].action)
        tray->post(tray->items_[ref->index].action);
    }
  }

  static void on_note_click(NotifyNotification*, char*, gpointer data) {
    auto* click = static_cast<ItemAction*>(data);
    if (auto tray = click->tray.lock()) tray->post(click->action);
  }

  // GUI thread.
  void build_on_gui(const std::string& name, const std::string& title) {
    indicator_ = app_indicator_new(name.c_str(), icon_name_.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) throw std::runtime_error("cannot create the indicator");
    app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), title.c_str());
    app_indicator_set_title(indicator_, title.c_str());

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* default_item = nullptr;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(items_[i].text.c_str());
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), new ItemRef{weak_from_this(), i},
          [](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
      if (items_[i].is_default && !default_item) default_item = item;
    }
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // The default item answers the icon's activation (a middle click on most hosts).
    if (default_item) app_indicator_set_secondary_activate_target(indicator_, default_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  // GUI thread; safe to call again.
  void teardown_on_gui() {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    remove_icon_dir();
  }

  void remove_icon_dir() {
    std::lock_guard lock(dir_mu_);
    if (icon_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
    icon_dir_.clear();
  }

  std::vector<TrayMenuItem> items_;  // fixed once create() has run
  std::thread::id gui_thread_;       // the thread that created the icon; fixed from then on
  std::mutex dir_mu_;
  std::filesystem::path icon_dir_, icon_file_;
  std::string icon_name_;

  // GUI thread only.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;

  // The tray thread's queue.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
};

}  // namespace

std::shared_ptr<TrayIcon> make_tray_icon() {
  return std::make_shared<AppIndicatorTray>();
}

}  // namespace tovalen
