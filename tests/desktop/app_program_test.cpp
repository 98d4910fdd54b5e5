// The real program under a private X desktop: start-up, its window, the single instance with
// its relaunch signal, and the close button.
#include "tests/desktop/support/app_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/in_order.h"
#include "tests/support/scoped_env.h"

namespace tovalen::apptest {
namespace {

const fs::path TEST_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR) / "desktop/pages/program";

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool any_starts_with(const std::vector<std::string>& lines, const std::string& head) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

using test::in_order;

class AppProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    // The program and whatever it started (the web view's helper processes) end with the test.
    EXPECT_TRUE(eventually([&] { return processes_marked(dir.marker()).empty(); }))
        << "processes left behind";
    for (pid_t p : processes_marked(dir.marker())) ::kill(p, SIGKILL);
  }

  std::vector<std::string> messages() { return log_messages(read_text(dir.log())); }
  bool logged(const std::string& line) { return has(messages(), line); }

  // Starts the program and waits until its start-up is over and the page has called in.
  void start(Program& p) {
    ASSERT_TRUE(eventually([&] { return x.the_visible_window(p.pid()).has_value(); }))
        << "no window; output:\n"
        << p.output();
    ASSERT_TRUE(eventually([&] {
      return logged("on_start() done") && logged("get_state() called by the UI") &&
             listening(dir.port());
    })) << read_text(dir.log());
  }

  Window window_of(Program& p) {
    auto w = x.the_visible_window(p.pid());
    if (!w) throw std::runtime_error("no visible window");
    return *w;
  }

  void close_and_wait_hidden(Program& p) {
    Window w = window_of(p);
    x.request_close(w);
    ASSERT_TRUE(eventually([&] { return x.visible_windows(p.pid()).empty(); }));
  }

  ProgramDir dir{TEST_PAGE};
  XView x;
};

TEST_F(AppProgram, StartsWithItsWindowThePageAndTheStartUpLines) {
  Program app(dir, "first");
  start(app);
  Window w = window_of(app);
  EXPECT_EQ(x.size(w), (XView::Size{560, 760}));
  EXPECT_EQ(x.min_size(w), (XView::Size{460, 600}));

  std::string bad;
  const auto lines = log_messages(read_text(dir.log()), &bad);
  EXPECT_EQ(bad, "");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "process started (packaged: false)");
  EXPECT_EQ(lines[1], "main() enter");
  EXPECT_TRUE(in_order(
      lines,
      {"main() enter", "loading web view", "web view loaded; building Api",
       "creating window (loads ui/index.html)\u2026", "window object created",
       "starting tray\u2026", "tray *", "entering GUI loop", "on_start() enter (webview ready)",
       "ensure_listening", "start update-check thread", "start relaunch IPC", "on_start() done"}));
  EXPECT_TRUE(in_order(lines, {"entering GUI loop", "get_state() called by the UI"}));
  // No tray host on this desktop: the tray fails cleanly and the window opened all the same.
  EXPECT_TRUE(any_starts_with(lines, "tray unavailable: ")) << read_text(dir.log());
  EXPECT_FALSE(has(lines, "tray started"));
  EXPECT_EQ(read_text(dir.crash_log()), "");
  EXPECT_TRUE(fs::exists(dir.crash_log()));
  // The relaunch server's failure line never reaches the log.
  EXPECT_EQ(app.output().find("[ipc] disabled"), std::string::npos) << app.output();
  // A GTK or WebKit call given a value it refuses says so only on the console, and does nothing.
  EXPECT_EQ(app.output().find("CRITICAL **"), std::string::npos) << app.output();
}

// Libraries of the window that a second launch through the front never loads.
const char* const WINDOW_LIBRARIES[] = {
    "libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libicuuc", "libcurl", "libssl",
};

TEST_F(AppProgram, ASecondLaunchShowsTheHiddenWindowAndEnds) {
  Program first(dir, "first");
  start(first);
  // The front as the menu starts it, then the full program as a start at login written by an
  // earlier build starts it: each only signals the running copy.
  struct Case {
    std::string program;
    bool front;
  };
  for (const Case& c : {Case{"tovalen", true}, Case{"tovalen-app", false}}) {
    SCOPED_TRACE(c.program);
    close_and_wait_hidden(first);
    const std::string log_before = read_text(dir.log());
    const std::string crash_before = read_text(dir.crash_log());

    // The dynamic loader names on the console every object it loads.
    Program second(dir, "second-" + c.program, {"LD_DEBUG=files"}, c.program);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(eventually([&] { return x.the_visible_window(first.pid()).has_value(); }))
        << "the running copy's window did not come back";
    EXPECT_TRUE(first.running());

    const std::string text = second.output();
    const auto out = log_messages([&] {
      // The console echo has LF line ends; give it the file's CR LF to reuse the parser.
      std::string o;
      for (char ch : text) o += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      return o;
    }());
    EXPECT_TRUE(in_order(out, {"process started (packaged: false)", "main() enter",
                               "another instance already running -> signal it to show its "
                               "window + exit"}))
        << text;
    EXPECT_FALSE(any_starts_with(out, "creating window")) << text;
    // The running copy's files are left alone.
    EXPECT_EQ(read_text(dir.log()), log_before);
    EXPECT_EQ(read_text(dir.crash_log()), crash_before);

    ASSERT_NE(text.find("file=libc.so.6"), std::string::npos) << "no loader report:\n" << text;
    for (const char* lib : WINDOW_LIBRARIES)
      EXPECT_EQ(text.find(std::string("file=") + lib) == std::string::npos, c.front) << lib;
  }
}

// Without the full program beside it, the front says why it cannot start and ends.
TEST_F(AppProgram, TheFrontWithoutTheFullProgramSaysSoAndEnds) {
  fs::remove(dir.app_dir() / "tovalen-app");
  Program app(dir, "alone");
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_NE(app.output().find("cannot start the program: " +
                              (fs::canonical(dir.app_dir()) / "tovalen-app").string() +
                              ": No such file or directory"),
            std::string::npos)
      << app.output();
  EXPECT_FALSE(fs::exists(dir.log()));
}

TEST_F(AppProgram, TheRelaunchPortShowsNothingForBlankOrSilentPeers) {
  Program app(dir, "first");
  start(app);
  close_and_wait_hidden(app);

  {
    Peer blank(dir.port());
    blank.send(" \t\r\n\v\f");
    blank.shut_write();
    ASSERT_TRUE(blank.wait_closed_by_server());
  }
  {
    Peer empty(dir.port());
    empty.shut_write();
    ASSERT_TRUE(empty.wait_closed_by_server());
  }
  EXPECT_TRUE(x.visible_windows(app.pid()).empty()) << "a blank message showed the window";

  // A peer that connects and says nothing does not keep the next one out.
  Peer silent(dir.port());
  Peer show(dir.port());
  show.send("show");
  show.shut_write();
  EXPECT_TRUE(eventually([&] { return x.the_visible_window(app.pid()).has_value(); }));
  EXPECT_TRUE(show.wait_closed_by_server());

  // Any other text shows the window too.
  close_and_wait_hidden(app);
  Peer other(dir.port());
  other.send("  wake up\n");
  EXPECT_TRUE(eventually([&] { return x.the_visible_window(app.pid()).has_value(); }));
}

// A session's end or a `kill` quits the way the tray's Quit does: the window goes, the GUI loop
// returns and the program ends on its own.
TEST_F(AppProgram, SigtermQuitsThroughTheGuiLoop) {
  Program app(dir, "first");
  start(app);
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
  EXPECT_TRUE(logged("GUI loop returned: window closed")) << read_text(dir.log());
  EXPECT_EQ(read_text(dir.crash_log()), "");
}

TEST_F(AppProgram, TheCloseButtonHidesTheWindowAndTheProgramStays) {
  Program app(dir, "first");
  start(app);
  close_and_wait_hidden(app);
  EXPECT_TRUE(app.running());
  // Hidden, not gone: a relaunch brings back the same window.
  Peer show(dir.port());
  show.send("show");
  EXPECT_TRUE(eventually([&] { return x.the_visible_window(app.pid()).has_value(); }));
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(logged("GUI loop returned: window closed"));
}

TEST_F(AppProgram, ABusyRelaunchPortIsReportedOnTheConsoleOnly) {
  // Someone else holds the port.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(dir.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  Program app(dir, "first");
  start(app);
  EXPECT_TRUE(eventually([&] {
    return app.output().find("[ipc] disabled: Address already in use\n") != std::string::npos;
  })) << app.output();
  EXPECT_EQ(read_text(dir.log()).find("[ipc]"), std::string::npos);
  EXPECT_TRUE(app.running());
  ::close(holder);
}

// What a GL driver brings into a process: the vendor libraries, a DRI driver, Mesa's LLVM.
const char* const GL_DRIVER_LIBRARIES[] = {"libEGL_mesa", "libGLX_mesa", "_dri.so", "libLLVM"};
const char* const EGL_VENDORS = "__EGL_VENDOR_LIBRARY_FILENAMES";
const char* const MESA_EGL_VENDOR = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";

std::vector<std::string> gl_libraries_in(pid_t pid) {
  std::vector<std::string> found;
  const std::string maps = read_text(fs::path("/proc") / std::to_string(pid) / "maps");
  for (const char* lib : GL_DRIVER_LIBRARIES)
    if (maps.find(lib) != std::string::npos) found.push_back(lib);
  return found;
}

// The variable's value in a process's environment; nothing when unset.
std::optional<std::string> env_of(pid_t pid, const std::string& name) {
  const std::string env = read_text(fs::path("/proc") / std::to_string(pid) / "environ");
  const std::string head = name + "=";
  for (std::size_t at = 0; at < env.size();) {
    const std::size_t end = std::min(env.find('\0', at), env.size());
    if (env.compare(at, head.size(), head) == 0)
      return env.substr(at + head.size(), end - at - head.size());
    at = end + 1;
  }
  return std::nullopt;
}

std::string comm_of(pid_t pid) {
  std::string name = read_text(fs::path("/proc") / std::to_string(pid) / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The window's own process draws the page without a GL driver, and the web process it starts,
// which composites with EGL, gets the EGL vendor list the user had (or none set).
TEST_F(AppProgram, TheWindowsProcessLoadsNoGlDriverAndItsWebProcessGetsTheUsersVendors) {
  const std::optional<std::string> cases[] = {std::nullopt, std::string(MESA_EGL_VENDOR)};
  for (const auto& vendors : cases) {
    SCOPED_TRACE(vendors.value_or("(unset)"));
    std::vector<std::string> extra;
    if (vendors) extra.push_back(std::string(EGL_VENDORS) + "=" + *vendors);
    test::ScopedEnv unset(EGL_VENDORS, std::nullopt);
    {
      Program app(dir, "gl", extra);
      start(app);
      const Window w = window_of(app);
      EXPECT_EQ(x.size(w), (XView::Size{560, 760}));
      pid_t ui = 0, web = 0;
      for (pid_t p : processes_marked(dir.marker())) {
        const std::string name = comm_of(p);
        if (name == "tovalen-app") ui = p;
        if (name == "WebKitWebProces") web = p;
      }
      ASSERT_NE(ui, 0);
      ASSERT_NE(web, 0) << "no web process";
      EXPECT_EQ(gl_libraries_in(ui), std::vector<std::string>{});
      EXPECT_EQ(env_of(web, EGL_VENDORS), vendors);
      EXPECT_EQ(env_of(ui, EGL_VENDORS), vendors);
      EXPECT_EQ(app.output().find("EGL"), std::string::npos) << app.output();
    }
    ASSERT_TRUE(eventually([&] { return processes_marked(dir.marker()).empty(); }));
  }
}

TEST_F(AppProgram, TheShippedPageLoadsAndSizesTheWindow) {
  const fs::path shipped = fs::path(TOVALEN_SOURCE_DIR) / "ui";
  if (!fs::exists(shipped / "index.html")) GTEST_SKIP() << "no ui/index.html yet";
  ProgramDir real(shipped);
  {
    Program app(real, "real");
    ASSERT_TRUE(eventually([&] { return x.the_visible_window(app.pid()).has_value(); }));
    EXPECT_TRUE(eventually([&] {
      return has(log_messages(read_text(real.log())), "get_state() called by the UI");
    })) << read_text(real.log());
    Window w = *x.the_visible_window(app.pid());
    const auto s = x.size(w);
    EXPECT_EQ(s.width, 560);
    EXPECT_GE(s.height, 600);
    EXPECT_LE(s.height, 980);
    EXPECT_EQ(read_text(real.crash_log()), "");
  }
  EXPECT_TRUE(eventually([&] { return processes_marked(real.marker()).empty(); }));
}

}  // namespace
}  // namespace tovalen::apptest
