#pragma once
// Helpers for the application's desktop tests (its window and start-up): the real program in a
// private folder with its own runtime folder and relaunch port, the X server's view of its window,
// and a check that nothing it started outlives the test.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tovalen::apptest {

namespace fs = std::filesystem;

using test::eventually;
using test::free_port;
using test::read_text;

// Whether something listens on 127.0.0.1:port, read from /proc/net/tcp without connecting.
inline bool listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

// A connection to the relaunch port, for sending raw bytes.
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot connect to the relaunch port");
    // Bounds a broken server's hold on the test, not its speed.
    timeval tv{};
    tv.tv_sec = 30;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Peer() { close(); }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // Blocks until the server closes its end (it has finished with this connection).
  bool wait_closed_by_server() {
    char c;
    for (;;) {
      ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n == 0) return true;
      if (n < 0 && errno != EINTR) return errno == ECONNRESET;  // EAGAIN: it never closed
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The X server's view.
class XView {
 public:
  XView() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("no X display");
  }
  ~XView() { XCloseDisplay(dpy_); }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  // Viewable windows of `pid` titled `title`, as xdotool finds them.
  std::vector<Window> visible_windows(pid_t pid, const std::string& title = "Tovalen") {
    std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                      " --name '^" + title + "$' 2>/dev/null";
    std::vector<Window> out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      unsigned long id;
      while (std::fscanf(p, "%lu", &id) == 1) out.push_back(id);
      ::pclose(p);
    }
    return out;
  }
  std::optional<Window> the_visible_window(pid_t pid) {
    auto w = visible_windows(pid);
    if (w.size() != 1) return std::nullopt;
    return w[0];
  }
  // Waits for the one visible window of `pid`; throws when it never shows.
  Window wait_visible_window(pid_t pid) {
    std::optional<Window> w;
    if (!eventually([&] { return (w = the_visible_window(pid)).has_value(); }))
      throw std::runtime_error("no visible window");
    return *w;
  }

  struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };
  // As xwininfo reports it.
  Size size(Window w) {
    std::string cmd = "xwininfo -id " + std::to_string(w) + " 2>/dev/null";
    Size s;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::sscanf(line, "  Width: %d", &s.width);
        std::sscanf(line, "  Height: %d", &s.height);
      }
      ::pclose(p);
    }
    return s;
  }

  // The window's minimum size from WM_NORMAL_HINTS.
  std::optional<Size> min_size(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(dpy_, w, &hints, &supplied) || !(hints.flags & PMinSize))
      return std::nullopt;
    return Size{hints.min_width, hints.min_height};
  }

  // What the window manager sends when the close button is clicked.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// Processes whose environment carries `marker` (the program and every child it started).
inline std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::string env = read_text(fs::path("/proc") / e->d_name / "environ");
    if (env.find(marker) != std::string::npos) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return found;
}

// The real program in a private folder: the binary linked (or copied) into it, so that its
// settings and logs land there, with ui/ beside it.
class ProgramDir {
 public:
  // `ui` is the page folder to put beside the program.
  explicit ProgramDir(const fs::path& ui) {
    root_ = test::fresh_dir("app");
    fs::create_directories(app_dir());
    fs::create_directories(run_dir());
    fs::create_directories(root_ / "home");
    ::chmod(run_dir().c_str(), 0700);
    // The front that is started, and the full program it becomes.
    for (const char* name : {"tovalen", "tovalen-app"}) {
      const fs::path built = fs::path(TOVALEN_BINARY_DIR) / name;
      std::error_code ec;
      fs::create_hard_link(built, app_dir() / name, ec);
      if (ec) fs::copy_file(built, app_dir() / name);
    }
    fs::create_directory_symlink(fs::absolute(ui), app_dir() / "ui");
    port_ = free_port();
    std::random_device rd;
    marker_ = "TOVALEN_TEST_MARK=" + std::to_string(rd()) + "-" + std::to_string(rd());
  }
  ~ProgramDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path app_dir() const { return root_ / "app"; }
  fs::path run_dir() const { return root_ / "run"; }
  fs::path binary() const { return app_dir() / "tovalen"; }
  fs::path log() const { return app_dir() / "startup.log"; }
  fs::path crash_log() const { return app_dir() / "crash.log"; }
  int port() const { return port_; }
  const std::string& marker() const { return marker_; }

  std::vector<std::string> environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["XDG_RUNTIME_DIR"] = run_dir().string();
    env["HOME"] = (root_ / "home").string();
    env["TOVALEN_IPC_PORT"] = std::to_string(port_);
    auto eq = marker_.find('=');
    env[marker_.substr(0, eq)] = marker_.substr(eq + 1);
    std::vector<std::string> out;
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
  }

  fs::path root() const { return root_; }

 private:
  fs::path root_;
  int port_ = 0;
  std::string marker_;
};

// One run of the program; its console output goes to a file. Ended by its PID. By default the
// front that the menu starts; `extra_env` ("NAME=value") is added to the folder's environment.
class Program {
 public:
  Program(const ProgramDir& dir, const std::string& tag,
          const std::vector<std::string>& extra_env = {}, const std::string& name = "tovalen")
      : out_(dir.root() / (tag + ".out")) {
    std::vector<std::string> env = dir.environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = (dir.app_dir() / name).string();
    char* argv[] = {bin.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start the program");
  }
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return read_text(out_); }

  // Still running (not reaped, not a zombie).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      pid_ = -1;
      return false;
    }
    return r == 0;
  }
  // Waits for the end on its own; the exit status, or nothing if it had to be killed.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!eventually([&] { return !running(); }, limit)) {
      stop();
      return std::nullopt;
    }
    return WIFEXITED(status_) ? std::optional<int>(WEXITSTATUS(status_)) : std::nullopt;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return !running(); }, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The messages of a startup.log, without their times; each line checked for its form.
inline std::vector<std::string> log_messages(const std::string& text, std::string* bad = nullptr) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find("\r\n", at);
    if (end == std::string::npos) {
      if (bad) *bad = "unterminated line: " + text.substr(at);
      break;
    }
    std::string line = text.substr(at, end - at);
    at = end + 2;
    int h, m, s, ms;
    if (line.size() < 14 || std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4 ||
        line[2] != ':' || line[5] != ':' || line[8] != '.' || line.substr(12, 2) != "  ") {
      if (bad) *bad = "bad line: " + line;
      continue;
    }
    out.push_back(line.substr(14));
  }
  return out;
}

}  // namespace tovalen::apptest
