// Memory of the program's processes (tovalen and the WebKit web and network processes it
// starts): proportional set size (PSS), resident size (RSS) and private memory (USS: the
// Private_Clean and Private_Dirty pages) from /proc/<pid>/smaps_rollup, idle after the start,
// every CHECKPOINT dictations and idle again after the last, each figure the median of SAMPLES
// readings. Beside them, per process, its anonymous memory (its heaps: what a leak grows) and
// the share of the software GL (Mesa's LLVM and drivers). PSS shares a library's pages among
// every process that maps it, and a page only one process maps counts as private: both figures
// depend on what else on the machine runs WebKit, so the benchmark counts the WebKit processes
// that are not the program's; RSS does not depend on them. It also counts the distinct physical
// pages of all the program's processes together (from /proc/<pid>/pagemap; needs root): what
// their PSS would add up to with nothing else mapping their pages. It reads above their PSS
// alone on the machine, where the pages of what every program maps (the C library, GLib, GTK,
// font caches) are shared with the desktop's other programs, but no other process lowers it.
// Prints figures; never a pass/fail test.
//
// Needs a display with a window manager and a sound server with the virtual microphone:
//   scripts/desktop-env -- build/bench/bench_window_memory [DICTATIONS]   (default 100)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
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
constexpr int CHECKPOINT = 25;  // dictations between readings on the way
constexpr int SAMPLES = 5;      // readings per figure, its median printed
constexpr auto SAMPLE_GAP = 1s;
constexpr auto SETTLE = 10s;  // the page loaded and drawn, start-up work done
constexpr auto STEP_LIMIT = 30s;
constexpr auto CPU_WINDOW = 60s;      // idle after the dictations: two polls of WebKit's memory use
constexpr double IDLE_GOAL_MB = 150;  // PSS of all the program's processes, alone on the machine
constexpr double GROWTH_GOAL_MB = 5;  // after DEFAULT_DICTATIONS dictations
const std::string PHRASE = "hello world";
const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";
const char* const WEBKIT_NAMES[] = {"WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces"};

struct Memory {
  double pss = 0, rss = 0, uss = 0;  // MB
  double anon = 0;                   // private anonymous memory (heaps, stacks), MB
  double gl = 0;                     // PSS of the software GL (Mesa's LLVM and drivers), MB
  double distinct = 0;  // all the processes' physical pages counted once (the "all" line only)
  int count = 0;        // processes of one name

  Memory& operator+=(const Memory& o) {
    pss += o.pss, rss += o.rss, uss += o.uss, anon += o.anon, gl += o.gl;
    return *this;
  }
};

bool is_mapping_header(const std::string& line) {
  return !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
         line.find('-') < line.find(' ');
}

// The figures of one process, from its smaps (kB): a mapping's name is the sixth field of its
// header line, none for anonymous memory.
Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  Memory m;
  bool gl = false, anon = false;
  for (std::string line; std::getline(in, line);) {
    if (is_mapping_header(line)) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, name;
      fields >> range >> perms >> offset >> dev >> inode >> name;
      gl = name.find("libLLVM") != std::string::npos || name.find("/dri/") != std::string::npos;
      anon = name.empty() || name == "[heap]" || name == "[stack]";
      continue;
    }
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    const double mb = kb / 1024;
    if (key == "Pss:") m.pss += mb, m.gl += gl ? mb : 0;
    if (key == "Rss:") m.rss += mb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.uss += mb, m.anon += anon ? mb : 0;
  }
  return m;
}

std::string name_of(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

bool is_webkit(const std::string& name) {
  for (const char* w : WEBKIT_NAMES)
    if (name == w) return true;
  return false;
}

// WebKit processes on the machine that are not the program's: they share its libraries' pages.
int other_webkit_processes(const std::vector<pid_t>& ours) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    if (is_webkit(name_of(pid)) && std::find(ours.begin(), ours.end(), pid) == ours.end()) ++n;
  }
  return n;
}

// The physical pages resident in any of `pids`, each counted once, in MB; 0 where the page
// frame numbers are hidden (not root). Read in chunks: a JavaScript heap reserves gigabytes.
double distinct_mb(const std::vector<pid_t>& pids) {
  constexpr std::uint64_t PRESENT = 1ull << 63;
  constexpr std::uint64_t FRAME = (1ull << 55) - 1;
  constexpr std::size_t CHUNK = 1 << 16;  // entries per read
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::unordered_set<std::uint64_t> frames;
  std::vector<std::uint64_t> entries(CHUNK);
  for (pid_t pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int fd = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
      std::uint64_t from = 0, to = 0;
      if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &from, &to) != 2) continue;
      for (std::uint64_t at = from / page; at < to / page;) {
        const std::size_t want = std::min<std::uint64_t>(CHUNK, to / page - at);
        const ssize_t got = ::pread(fd, entries.data(), want * sizeof(std::uint64_t),
                                    static_cast<off_t>(at * sizeof(std::uint64_t)));
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
        for (std::size_t i = 0; i < n; ++i)
          if ((entries[i] & PRESENT) && (entries[i] & FRAME)) frames.insert(entries[i] & FRAME);
        at += n;
      }
    }
    ::close(fd);
  }
  return static_cast<double>(frames.size()) * static_cast<double>(page) / (1024 * 1024);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of SAMPLES readings of every figure, per process name (the processes of one name
// added up, their number in `count`) and for all of them.
std::map<std::string, Memory> sample(const std::string& marker, int& others) {
  std::map<std::string, std::vector<Memory>> readings;
  for (int i = 0; i < SAMPLES; ++i) {
    if (i) std::this_thread::sleep_for(SAMPLE_GAP);
    const std::vector<pid_t> pids = apptest::processes_marked(marker);
    std::map<std::string, Memory> reading;
    Memory all;
    for (pid_t pid : pids) {
      const Memory m = memory_of(pid);
      Memory& named = reading[name_of(pid)];
      named += m;
      ++named.count;
      all += m;
    }
    for (const auto& [name, m] : reading) readings[name].push_back(m);
    all.distinct = distinct_mb(pids);
    readings["all"].push_back(all);
    others = std::max(others, other_webkit_processes(pids));
  }
  std::map<std::string, Memory> out;
  for (const auto& [name, series] : readings) {
    std::vector<double> pss, rss, uss, anon, gl, distinct;
    for (const Memory& m : series) {
      pss.push_back(m.pss), rss.push_back(m.rss), uss.push_back(m.uss);
      anon.push_back(m.anon), gl.push_back(m.gl), distinct.push_back(m.distinct);
    }
    out[name] = {median(pss), median(rss),      median(uss),        median(anon),
                 median(gl),  median(distinct), series.back().count};
  }
  return out;
}

Memory print_memory(const std::string& when, const std::string& marker) {
  int others = 0;
  const auto figures = sample(marker, others);
  std::printf("%s (median of %d readings):\n", when.c_str(), SAMPLES);
  for (const auto& [name, m] : figures) {
    if (name == "all") continue;
    const std::string label = name + (m.count > 1 ? " x" + std::to_string(m.count) : "");
    std::printf(
        "  %-16s PSS %6.1f MB, RSS %6.1f MB, USS %6.1f MB (anonymous %5.1f, software GL PSS "
        "%4.1f)\n",
        label.c_str(), m.pss, m.rss, m.uss, m.anon, m.gl);
  }
  const Memory all = figures.count("all") ? figures.at("all") : Memory{};
  std::printf(
      "  %-16s PSS %6.1f MB, RSS %6.1f MB, USS %6.1f MB (anonymous %5.1f, software GL PSS "
      "%4.1f)\n",
      "all", all.pss, all.rss, all.uss, all.anon, all.gl);
  std::printf("  %-16s %6.1f MB of distinct pages (each counted once, shared or not)\n", "together",
              all.distinct);
  if (others)
    std::printf("  (%d other WebKit processes on the machine share pages: PSS and USS read low)\n",
                others);
  return all;
}

// CPU time (user and system, ms) spent by each process name among the marked processes.
std::map<std::string, double> cpu_ms(const std::string& marker) {
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<std::string, double> out;
  for (pid_t pid : apptest::processes_marked(marker)) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    out[name_of(pid)] += (user + system) * tick_ms;
  }
  return out;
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
  const Memory idle = print_memory("idle after the start", dir.marker());

  testing::TextField field;
  if (!field.ready()) {
    std::fprintf(stderr, "the text field did not get the focus\n");
    return 1;
  }
  int done = 0;
  Memory warm;  // at the first checkpoint: what the first dictations brought in is resident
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
    if (done % CHECKPOINT == 0 && done < dictations) {
      const Memory m = print_memory("after " + std::to_string(done) + " dictations", dir.marker());
      if (done == CHECKPOINT) warm = m;
    }
  }
  testing::release_keys();
  std::this_thread::sleep_for(SETTLE);
  const Memory after =
      print_memory("idle after " + std::to_string(done) + " dictations", dir.marker());
  std::printf("idle: PSS %.1f MB, distinct pages %.1f MB (goal <= %.0f MB alone on the machine)\n",
              idle.pss, idle.distinct, IDLE_GOAL_MB);
  std::printf(
      "growth over %d dictations: distinct pages %+.1f MB, PSS %+.1f MB, RSS %+.1f MB, USS "
      "%+.1f MB, anonymous %+.1f MB (goal <= +%.0f MB over %d)\n",
      done, after.distinct - idle.distinct, after.pss - idle.pss, after.rss - idle.rss,
      after.uss - idle.uss, after.anon - idle.anon, GROWTH_GOAL_MB, DEFAULT_DICTATIONS);
  // A leak keeps growing once the code and caches that dictating uses are in.
  if (done > CHECKPOINT)
    std::printf(
        "growth from dictation %d to %d: distinct pages %+.1f MB, RSS %+.1f MB, anonymous "
        "%+.1f MB\n",
        CHECKPOINT, done, after.distinct - warm.distinct, after.rss - warm.rss,
        after.anon - warm.anon);
  // What staying idle costs once the dictations are over (WebKit's memory pressure handler
  // releases caches at each poll while a process is above its limit's fractions).
  const auto cpu_before = cpu_ms(dir.marker());
  std::this_thread::sleep_for(CPU_WINDOW);
  const auto cpu_after = cpu_ms(dir.marker());
  std::printf("CPU over %llds idle after the dictations:",
              static_cast<long long>(std::chrono::seconds(CPU_WINDOW).count()));
  for (const auto& [name, ms] : cpu_after) {
    const auto was = cpu_before.find(name);
    std::printf(" %s %.0f ms;", name.c_str(), ms - (was == cpu_before.end() ? 0 : was->second));
  }
  std::printf("\n");
  app.stop();
  return 0;
}
