// The real tray icon on the test's D-Bus: with a tray host of our own it registers, shows its
// title and logo, its menu runs "Open Tovalen" and "Quit" and a click on a notification runs its
// action, on the tray thread; without a host it fails cleanly at creation.
#include <dirent.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api.h"
#include "app/tray.h"
#include "platform/tray_icon.h"
#include "platform/webview.h"
#include "tests/desktop/support/sni_watcher_process.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/eventually.h"
#include "tests/support/for_the_process.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using desktop::SniWatcherProcess;

constexpr const char* ITEM_IFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_IFACE = "com.canonical.dbusmenu";

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using test::eventually;

bool thread_named(const std::string& wanted) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) found = true;
  }
  closedir(dir);
  return found;
}

// A D-Bus client of our own, apart from the connection the icon uses.
class Bus {
 public:
  Bus() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address)
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    g_free(address);
    if (err) g_error_free(err);
  }
  ~Bus() {
    if (conn_) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }

  // The reply, or nothing with the error's text in `error`.
  GVariant* call(const std::string& name, const std::string& path, const char* iface,
                 const char* method, GVariant* args, std::string* error = nullptr) {
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(conn_, name.c_str(), path.c_str(), iface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (err) {
      if (error) *error = err->message;
      g_error_free(err);
    }
    return reply;
  }

  std::optional<std::string> string_property(const std::string& name, const std::string& path,
                                             const char* iface, const char* prop) {
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, prop));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  bool name_has_owner(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

struct MenuEntry {
  int id;
  std::string label;
};

std::vector<MenuEntry> menu_entries(Bus& bus, const std::string& name, const std::string& path) {
  std::vector<MenuEntry> entries;
  const gchar* no_props[] = {nullptr};
  GVariant* reply =
      bus.call(name, path, MENU_IFACE, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_props));
  if (!reply) return entries;
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    if (visible) entries.push_back({id, label ? label : ""});
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

bool click(Bus& bus, const std::string& name, const std::string& menu_path, int id) {
  std::string error;
  GVariant* reply =
      bus.call(name, menu_path, MENU_IFACE, "Event",
               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
  if (!reply) {
    ADD_FAILURE() << "menu Event failed: " << error;
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// What the tray did to the main window: the threads its shows and its destroy came on.
struct WindowCalls {
  std::mutex mu;
  std::vector<std::string> show_threads;
  std::string destroy_thread;
  bool quitting_at_destroy = false;
};

// Stands in for the main window: posted work runs on the GTK loop, and destroy ends that loop as
// the real window's does.
std::shared_ptr<FakeWebView> loop_window(Api& api, WindowCalls& calls) {
  auto window = std::make_shared<FakeWebView>();
  window->on_post = [](std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  window->on_show = [&calls] {
    std::lock_guard lock(calls.mu);
    calls.show_threads.push_back(thread_name());
  };
  std::weak_ptr<FakeWebView> weak = window;
  window->on_destroy = [&api, &calls, weak] {
    {
      std::lock_guard lock(calls.mu);
      calls.quitting_at_destroy = api.quitting.load();
      calls.destroy_thread = thread_name();
    }
    if (auto w = weak.lock()) w->post_to_ui([] { gtk_main_quit(); });
  };
  return window;
}

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-env";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/desktop-env";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dir_ = test::fresh_dir("tray-sni");
    Platform p;
    p.secret_box = [] { return std::make_shared<FakeSecretBox>(); };
    p.system_info = [] { return std::make_shared<FakeSystemInfo>(); };
    p.tray_icon = [] { return make_tray_icon(); };
    // Lives until the process ends, like the program's: the tray thread holds it.
    api_ = test::for_the_process(new Api(std::move(p), AppPaths{dir_, TOVALEN_SOURCE_DIR}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Api* api_ = nullptr;
};

TEST_F(TraySni, WithoutATrayHostCreationFailsCleanly) {
  Bus bus;
  ASSERT_TRUE(bus.ok());
  ASSERT_FALSE(bus.name_has_owner("org.kde.StatusNotifierWatcher"));
  auto icon = make_tray_icon();
  try {
    icon->create("Quorvik", draw_tray_logo(), "Tovalen", {});
    FAIL() << "created without a tray host";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "no tray host: org.kde.StatusNotifierWatcher is not on the session bus");
  }
  EXPECT_THROW(_start_tray(*api_), std::runtime_error);
  EXPECT_FALSE(thread_named("tray"));
}

// A desktop whose notification server runs without a tray host (stock GNOME): no icon, yet the
// notifications reach the server, a clickable one with its action.
TEST_F(TraySni, WithoutATrayHostNotificationsStillReachTheServer) {
  SniWatcherProcess server(false);
  ASSERT_TRUE(server.wait_line("ready")) << "the notification server did not start";
  WindowCalls calls;
  auto window = loop_window(*api_, calls);
  api_->window = window;
  EXPECT_THROW(api_->tray = _start_tray(*api_), std::runtime_error);
  EXPECT_FALSE(api_->tray);
  api_->notifier = _start_notifier(*api_);
  ASSERT_EQ(api_->_notifier(), api_->notifier);
  api_->_notifier()->notify_clickable("Your text is ready", "Tovalen", [] {});
  EXPECT_EQ(server.wait_line("notify "), "notify Tovalen\tYour text is ready");
  EXPECT_TRUE(server.wait_line("actions ")) << "the clickable notification offered no action";
  api_->notifier->stop();
  api_->notifier.reset();
}

TEST_F(TraySni, RegistersShowsItsTitleAndRunsTheMenu) {
  SniWatcherProcess watcher;
  ASSERT_TRUE(watcher.wait_line("ready")) << "the watcher did not start";
  WindowCalls calls;
  auto window = loop_window(*api_, calls);
  api_->window = window;

  // As main does it: on the GUI thread before the loop runs.
  api_->tray = _start_tray(*api_);
  ASSERT_TRUE(api_->tray);

  std::atomic<bool> timed_out{false};
  const guint watchdog = g_timeout_add_seconds(
      120,
      [](gpointer flag) -> gboolean {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);

  std::string item_name, item_path, menu_path;
  std::thread driver([&] {
    auto quit_loop = [&] { window->post_to_ui([] { gtk_main_quit(); }); };
    const auto registered = watcher.wait_line("registered ");
    if (!registered) {
      ADD_FAILURE() << "the icon never registered with the watcher";
      return quit_loop();
    }
    // "registered <bus name> <path>"
    const std::string rest = registered->substr(11);
    item_name = rest.substr(0, rest.find(' '));
    item_path = rest.substr(rest.find(' ') + 1);
    Bus bus;
    EXPECT_EQ(bus.string_property(item_name, item_path, ITEM_IFACE, "Id"), "Quorvik");
    EXPECT_EQ(bus.string_property(item_name, item_path, ITEM_IFACE, "Title"), "Tovalen");
    EXPECT_EQ(bus.string_property(item_name, item_path, ITEM_IFACE, "Status"), "Active");

    // The icon is the logo, written where the host can read it.
    const auto theme = bus.string_property(item_name, item_path, ITEM_IFACE, "IconThemePath");
    const auto icon = bus.string_property(item_name, item_path, ITEM_IFACE, "IconName");
    if (theme && icon) {
      const auto png = load_png_rgba(fs::path(*theme) / (*icon + ".png"));
      EXPECT_TRUE(png && png->pixels == _tray_image(api_->paths).pixels)
          << "icon file " << *theme << "/" << *icon << ".png";
    } else {
      ADD_FAILURE() << "no icon theme path or icon name";
    }

    // Title changes from another thread reach the item.
    const std::string recording = "\U0001F534 \u05de\u05e7\u05dc\u05d9\u05d8";
    api_->_rec_show("he");
    EXPECT_TRUE(eventually([&] {
      return bus.string_property(item_name, item_path, ITEM_IFACE, "Title") == recording;
    }));
    api_->_rec_hide();
    EXPECT_TRUE(eventually([&] {
      return bus.string_property(item_name, item_path, ITEM_IFACE, "Title") == "Tovalen";
    }));

    // A notification: message first, title second; the server gets title as summary.
    api_->tray->notify("Version 2 is ready", "Update available");
    const auto note = watcher.wait_line("notify ");
    EXPECT_EQ(note, "notify Update available\tVersion 2 is ready");

    const auto menu = bus.string_property(item_name, item_path, ITEM_IFACE, "Menu");
    if (!menu) {
      ADD_FAILURE() << "no menu on the item";
      return quit_loop();
    }
    menu_path = *menu;
    const auto entries = menu_entries(bus, item_name, menu_path);
    if (entries.size() != 3u || entries[0].label != "Open Tovalen" ||
        entries[1].label != "Paste last dictation" || entries[2].label != "Quit") {
      std::string labels;
      for (const auto& e : entries) labels += "[" + e.label + "]";
      ADD_FAILURE() << "menu entries: " << labels;
      return quit_loop();
    }

    EXPECT_TRUE(click(bus, item_name, menu_path, entries[0].id));
    EXPECT_TRUE(eventually([&] { return window->shows() == 1; }));
    // The icon's activation runs the default item.
    GVariant* reply = bus.call(item_name, item_path, ITEM_IFACE, "SecondaryActivate",
                               g_variant_new("(ii)", 0, 0));
    EXPECT_NE(reply, nullptr);
    if (reply) g_variant_unref(reply);
    EXPECT_TRUE(eventually([&] { return window->shows() == 2; }));
    EXPECT_FALSE(api_->quitting.load());

    EXPECT_TRUE(click(bus, item_name, menu_path, entries[2].id));  // ends the GUI loop
  });

  gtk_main();
  driver.join();
  g_source_remove(watchdog);
  ASSERT_FALSE(timed_out.load()) << "the GUI loop did not end";

  // main stops the icon once more after the loop; that must be harmless.
  api_->tray->stop();

  EXPECT_TRUE(api_->quitting.load());
  EXPECT_EQ(window->destroys(), 1);
  {
    std::lock_guard lock(calls.mu);
    EXPECT_TRUE(calls.quitting_at_destroy);
    EXPECT_EQ(calls.destroy_thread, "tray");
    EXPECT_EQ(calls.show_threads, (std::vector<std::string>{"tray", "tray"}));
  }
  // The tray thread has left its loop and the item is gone from the bus.
  EXPECT_TRUE(eventually([] { return !thread_named("tray"); }));
  Bus bus;
  EXPECT_TRUE(eventually(
      [&] { return !bus.string_property(item_name, item_path, ITEM_IFACE, "Title").has_value(); }));
}

// A notification that can be clicked offers its "default" action to the server; the user's
// click comes back over the bus and runs the action on the tray thread. A plain one offers none.
TEST_F(TraySni, AClickOnANotificationRunsItsActionOnTheTrayThread) {
  SniWatcherProcess watcher;
  ASSERT_TRUE(watcher.wait_line("ready")) << "the watcher did not start";
  auto icon = make_tray_icon();
  icon->create("Quorvik", draw_tray_logo(), "Tovalen", {});
  std::thread tray([&] {
    pthread_setname_np(pthread_self(), "tray-under-test");
    icon->run();
  });
  std::mutex mu;
  std::vector<std::string> clicked_on;
  icon->notify("Nothing to click", "Tovalen");
  icon->notify_clickable("Your text is ready", "Tovalen", [&] {
    std::lock_guard lock(mu);
    clicked_on.push_back(thread_name());
  });
  const auto actions = watcher.wait_line("actions ");
  ASSERT_TRUE(actions) << "the clickable notification offered no action";
  const auto& lines = watcher.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"notify Tovalen\tNothing to click",
                                      "notify Tovalen\tYour text is ready", *actions}));
  // "actions <id> default"
  const std::string rest = actions->substr(8);
  const std::string id = rest.substr(0, rest.find(' '));
  EXPECT_EQ(rest.substr(rest.find(' ') + 1), "default");

  ASSERT_TRUE(watcher.send("click " + id));
  // The server's signal comes through the default main context, as the GUI loop runs it.
  EXPECT_TRUE(eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::lock_guard lock(mu);
    return !clicked_on.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(clicked_on, std::vector<std::string>{"tray-under-test"});
  }
  icon->stop();
  tray.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// With no GUI loop running (start-up, or after the loop has ended), a call from another thread
// must not take the free main context and run GTK itself: it waits for the GUI thread.
TEST_F(TraySni, ACallFromAnotherThreadWaitsForTheGuiThread) {
  SniWatcherProcess watcher;
  ASSERT_TRUE(watcher.wait_line("ready")) << "the watcher did not start";
  const fs::path runtime = g_get_user_runtime_dir();
  auto icon_dirs = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(runtime))
      if (e.path().filename().string().rfind("tovalen-tray-", 0) == 0) out.push_back(e.path());
    return out;
  };
  const auto before = icon_dirs();
  auto icon = make_tray_icon();
  icon->create("Quorvik", draw_tray_logo(), "Tovalen", {});
  fs::path mine;
  for (const auto& d : icon_dirs())
    if (std::find(before.begin(), before.end(), d) == before.end()) mine = d;
  ASSERT_FALSE(mine.empty()) << "the icon keeps its image in a folder of its own";

  // Taking the icon down removes that folder, on the GUI thread only.
  std::thread([&] { icon->stop(); }).join();
  EXPECT_TRUE(fs::exists(mine)) << "the icon was taken down on another thread";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(fs::exists(mine));
}

TEST(TrayIconReal, FailsCleanlyBeforeGtkIsUp) {
  // This process never brings GTK up; the real icon must refuse instead of crashing.
  auto icon = make_tray_icon();
  try {
    icon->create("Quorvik", draw_tray_logo(), "Tovalen", {});
    FAIL() << "created without GTK";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "GTK is not initialised");
  }
  EXPECT_NO_THROW(icon->stop());
}

}  // namespace
}  // namespace tovalen
