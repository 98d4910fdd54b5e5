// Memory of the program's processes (tovalen and the WebKit web and network processes it
// starts): proportional set size (PSS), resident size and private memory from
// /proc/<pid>/smaps_rollup, idle after the start and again after a number of dictations, with
// the share of the software GL (Mesa's LLVM and drivers). PSS shares a library's pages among
// every process that maps it, and a page only one process maps counts as private: both figures
// depend on what else on the machine runs WebKit. Run it with nothing else using WebKit for the
// program's own figures. Prints figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with the virtual microphone:
//   scripts/desktop-env -- build/bench/bench_window_memory [DICTATIONS]   (default 100)
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account_call.h"
#include "base/json_text.h"
#include "config/identity.h"
#include "platform/http_client.h"
#include "platform/system_info.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/backend_process.h"
#include "tests/support/scoped_env.h"

using namespace tovalen;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_DICTATIONS = 100;
constexpr auto SETTLE = 10s;  // the page loaded and drawn, start-up work done
constexpr auto STEP_LIMIT = 30s;
const std::string PHRASE = "hello world";
const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";

struct Memory {
  double pss = 0, rss = 0, priv = 0;  // MB
  double gl = 0;                      // PSS of the software GL (Mesa's LLVM and drivers), MB
};

// PSS of the mappings whose file name holds one of the software GL's libraries.
double gl_pss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  bool gl = false;
  double kb = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      gl = line.find("libLLVM") != std::string::npos || line.find("/dri/") != std::string::npos;
      continue;
    }
    if (gl && line.rfind("Pss:", 0) == 0) kb += std::stod(line.substr(4));
  }
  return kb / 1024;
}

// The figures of one process, from its smaps_rollup (kB).
Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    if (key == "Pss:") m.pss += kb / 1024;
    if (key == "Rss:") m.rss += kb / 1024;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.priv += kb / 1024;
  }
  m.gl = gl_pss(pid);
  return m;
}

std::string name_of(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

void print_memory(const char* when, const std::string& marker) {
  Memory total;
  std::printf("%s:\n", when);
  for (pid_t pid : apptest::processes_marked(marker)) {
    const Memory m = memory_of(pid);
    std::printf(
        "  %-22s PSS %6.1f MB, RSS %6.1f MB, private %6.1f MB (software GL: PSS %4.1f MB)\n",
        name_of(pid).c_str(), m.pss, m.rss, m.priv, m.gl);
    total.gl += m.gl;
    total.pss += m.pss;
    total.rss += m.rss;
    total.priv += m.priv;
  }
  std::printf("  %-22s PSS %6.1f MB, RSS %6.1f MB, private %6.1f MB\n", "all", total.pss, total.rss,
              total.priv);
}

bool logged(const apptest::ProgramDir& dir, const std::string& line) {
  for (const std::string& m : apptest::log_messages(apptest::read_text(dir.log())))
    if (m == line) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int dictations = argc > 1 ? std::atoi(argv[1]) : DEFAULT_DICTATIONS;
  testing::LiveMicrophone mic;
  if (!mic.ready()) {
    std::fprintf(stderr, "no sound server with the virtual microphone\n");
    return 1;
  }
  apptest::ProgramDir dir(REAL_PAGE);
  const fs::path work = dir.root() / "work";
  fs::create_directories(work);
  std::ofstream(work / "phrases.txt") << PHRASE << "\n";
  testing::TempDir speech_dir;
  const std::string speech = testing::speech_wav(speech_dir, "phrase", PHRASE);

  test::BackendProcess backend(work, work / "backend-data",
                               {"--grammar", (work / "phrases.txt").string()});
  const int port = backend.wait_port(60s);
  if (!port) {
    std::fprintf(stderr, "the backend did not start:\n%s\n", backend.output().c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto http = make_http_client();
  const AccountResult r = account_call(*http, base + ACCOUNT_PATH, "register",
                                       Json{{"email", "memory@example.com"},
                                            {"name", "Memory"},
                                            {"pin", "735194"},
                                            {"deviceId", get_install_id(*make_system_info())},
                                            {"platform", "linux"},
                                            {"label", "bench"}},
                                       15000ms);
  if (!r.answered || !r.record.value("ok", false)) {
    std::fprintf(stderr, "cannot register: %s\n", r.record.dump().c_str());
    return 1;
  }
  testing::write_file((dir.app_dir() / "settings.json").string(),
                      json_file_text(Json{{"account",
                                           {{"email", "memory@example.com"},
                                            {"name", "Memory"},
                                            {"token", r.record.value("token", "")}}},
                                          {"supabase_url", base}}));
  test::ScopedEnv site("TOVALEN_SITE", base);
  test::ScopedEnv data("XDG_DATA_HOME", (dir.root() / "home" / ".local" / "share").string());
  apptest::Program app(dir, "memory");
  if (!test::eventually(
          [&] { return logged(dir, "loop: imports done; now listening for hotkeys"); }, 60s)) {
    std::fprintf(stderr, "the program did not start:\n%s\n", apptest::read_text(dir.log()).c_str());
    return 1;
  }
  std::this_thread::sleep_for(SETTLE);
  print_memory("idle after the start", dir.marker());

  testing::TextField field;
  if (!field.ready()) {
    std::fprintf(stderr, "the text field did not get the focus\n");
    return 1;
  }
  int done = 0;
  for (int i = 0; i < dictations; ++i) {
    const std::size_t before = field.text().size();
    testing::xdo({"keydown", "ctrl", "alt", "e"});
    testing::play_into_microphone(speech);
    testing::xdo({"keyup", "e", "alt", "ctrl"});
    if (!test::eventually([&] { return field.text().size() > before; }, STEP_LIMIT)) {
      std::fprintf(stderr, "dictation %d typed nothing\n", i + 1);
      break;
    }
    ++done;
  }
  testing::release_keys();
  std::this_thread::sleep_for(SETTLE);
  const std::string when = "idle after " + std::to_string(done) + " dictations";
  print_memory(when.c_str(), dir.marker());
  app.stop();
  return 0;
}
