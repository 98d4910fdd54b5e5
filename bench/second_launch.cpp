// A launch while a copy runs, timed from the start of the process to its end, over 20 runs; and
// the first start, from the start of the process to its relaunch server listening with the ready
// handler done, the layouts' first starts taken in turns. Both for the front that the menu starts
// (tovalen) and for the full program started directly (tovalen-app: what every launch loaded
// before the front existed), and for an older build when one is given; and the front's own share
// of a first start.
// Run under scripts/desktop-env, timing on its own cores:
//   taskset -c 12-14 scripts/desktop-env -- build/bench/bench_second_launch [OLDER_PROGRAM]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "tests/desktop/support/app_program.h"
#include "tests/support/scoped_env.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";
constexpr int SECOND_LAUNCHES = 20;
constexpr int FIRST_STARTS = 20;
// How often the first start's end is looked for: the first start's figures are this coarse.
constexpr auto POLL = 2ms;
constexpr auto START_LIMIT = 60s;  // a broken run, not a measure
constexpr int FRONT_SHARE_RUNS = 100;
// A program that ends at once, to stand in for the full program.
constexpr const char* TRIVIAL_PROGRAM = "/bin/true";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `name` from the program folder (or from `folder`), its output to `out`; -1 when it cannot
// start.
pid_t start(const apptest::ProgramDir& dir, const std::string& name, const fs::path& out,
            const fs::path& folder = {}) {
  std::vector<std::string> env = dir.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = ((folder.empty() ? dir.app_dir() : folder) / name).string();
  char* argv[] = {bin.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

bool started(const apptest::ProgramDir& dir) {
  if (!apptest::listening(dir.port())) return false;
  for (const std::string& m : apptest::log_messages(apptest::read_text(dir.log())))
    if (m == "on_start() done") return true;
  return false;
}

// Ends the running copy and waits until nothing it started is left.
void stop(const apptest::ProgramDir& dir, pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  test::eventually([&] { return apptest::processes_marked(dir.marker()).empty(); }, 20s);
}

// The first start's time, or a negative figure when it never got there.
double first_start(const apptest::ProgramDir& dir, const std::string& name, pid_t& pid) {
  std::error_code ec;
  fs::remove(dir.log(), ec);
  const auto t0 = Clock::now();
  pid = start(dir, name, dir.root() / "first.out");
  if (pid < 0) return -1;
  while (!started(dir)) {
    if (Clock::now() - t0 > START_LIMIT) return -1;
    std::this_thread::sleep_for(POLL);
  }
  return ms_since(t0);
}

// What the front adds to a first start: the front handing over to a program that ends at once,
// against that program started directly.
void print_front_share(const apptest::ProgramDir& dir) {
  const fs::path folder = dir.root() / "front-share";
  fs::create_directories(folder);
  fs::copy_file(dir.app_dir() / "tovalen", folder / "tovalen");
  fs::copy_file(TRIVIAL_PROGRAM, folder / "tovalen-app");
  bench::Figures direct, through_front;
  for (int i = 0; i < FRONT_SHARE_RUNS; ++i) {
    for (auto [name, figures] : {std::pair{"tovalen-app", &direct}, {"tovalen", &through_front}}) {
      const auto t0 = Clock::now();
      const pid_t pid = start(dir, name, dir.root() / "share.out", folder);
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, 0) == pid) figures->v.push_back(ms_since(t0));
    }
  }
  std::printf("the front's own share of a first start (%d runs, %s as the full program):\n",
              FRONT_SHARE_RUNS, TRIVIAL_PROGRAM);
  direct.print("the program alone");
  through_front.print("through the front");
}

struct Layout {
  Layout(std::string p, const char* l) : program(std::move(p)), label(l) {}
  std::string program;
  const char* label;
  bench::Figures first, second;
};

// First starts taken in turns, each round led by the next layout, so that the machine's other
// load and the place in the round fall on every layout alike; then the second launches of each,
// against a running copy of its own.
bool time_layouts(const apptest::ProgramDir& dir, std::vector<Layout>& layouts) {
  pid_t running = -1;
  for (int i = 0; i < FIRST_STARTS; ++i) {
    for (std::size_t k = 0; k < layouts.size(); ++k) {
      Layout& l = layouts[(i + k) % layouts.size()];
      const double t = first_start(dir, l.program, running);
      if (t < 0) {
        std::fprintf(stderr, "%s did not start:\n%s\n", l.program.c_str(),
                     apptest::read_text(dir.root() / "first.out").c_str());
        if (running > 0) stop(dir, running);
        return false;
      }
      l.first.v.push_back(t);
      stop(dir, running);
    }
  }
  for (Layout& l : layouts) {
    if (first_start(dir, l.program, running) < 0) return false;
    for (int i = 0; i < SECOND_LAUNCHES; ++i) {
      const auto t0 = Clock::now();
      const pid_t pid = start(dir, l.program, dir.root() / "second.out");
      int status = 0;
      if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a second launch failed:\n%s\n",
                     apptest::read_text(dir.root() / "second.out").c_str());
        stop(dir, running);
        return false;
      }
      l.second.v.push_back(ms_since(t0));
    }
    stop(dir, running);
  }
  return true;
}

}  // namespace
}  // namespace tovalen

int main(int argc, char** argv) {
  using namespace tovalen;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  apptest::ProgramDir dir(REAL_PAGE);
  // Nothing answers here: the program's calls to its services fail at once, and no one else's
  // local backend on the default port is troubled.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::free_port());
  test::ScopedEnv site("TOVALEN_SITE", nowhere);
  test::ScopedEnv realtime("TOVALEN_SUPABASE_URL", nowhere);
  test::ScopedEnv update("TOVALEN_UPDATE_URL", nowhere + "/exe-version.json");
  std::vector<Layout> layouts = {
      Layout("tovalen", "front, as the menu starts it"),
      Layout("tovalen-app", "full program started directly (every launch before)"),
  };
  if (argc > 1) {
    fs::copy_file(argv[1], dir.app_dir() / "tovalen-older", fs::copy_options::overwrite_existing);
    layouts.emplace_back("tovalen-older", "older build given");
  }
  if (!time_layouts(dir, layouts)) return 1;
  for (Layout& l : layouts) {
    std::printf("%s (%s):\n", l.label, l.program.c_str());
    char what[64];
    std::snprintf(what, sizeof what, "first start (%d runs)", FIRST_STARTS);
    l.first.print(what);
    std::snprintf(what, sizeof what, "second launch (%d runs)", SECOND_LAUNCHES);
    l.second.print(what);
  }
  print_front_share(dir);
  return 0;
}
