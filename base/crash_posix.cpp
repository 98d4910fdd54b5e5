// Crash records and the fatal-signal handler on POSIX: backtrace() for stacks, the other threads'
// stacks collected through /proc/self/task and a real-time signal.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/crash.h"
#include "base/crash_os.h"
#include "base/crash_record.h"

namespace tovalen {

namespace {

constexpr const char* FAULT_HEADER = CRASH_FAULT_HEADER;
constexpr const char* STACK_TITLE = CRASH_STACK_TITLE;
constexpr int MAX_FRAMES = 64;
constexpr std::size_t SIGNAL_STACK_SIZE = 64 * 1024;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How long the faulting thread waits for another thread to write its stack.
constexpr long THREAD_DUMP_WAIT_MS = 200;

// The stack of the last exception thrown on each thread, taken in the throw itself, so that a
// record written after the unwinding can still show where the failure began.
struct ThrowSite {
  void* object = nullptr;  // the thrown object, to match it with the exception being handled
  int frames = 0;
  int first = 1;  // the thrower's frame
  void* stack[MAX_FRAMES];
};
thread_local ThrowSite last_throw;

std::mutex CRASH_LOCK;
std::atomic<int> crash_fd{-1};
std::atomic<bool> installed{false};
alignas(16) char main_signal_stack[SIGNAL_STACK_SIZE];

// ---- text helpers for ordinary code -------------------------------------------------------

// "module(mangled+0x1a) [0x...]" with the name demangled.
std::string readable_frame(const char* sym) {
  std::string s(sym);
  const auto open = s.find('(');
  const auto plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  const std::string mangled = s.substr(open + 1, plus - open - 1);
  return s.substr(0, open + 1) + demangle(mangled.c_str()) + s.substr(plus);
}

// Frames as backtrace() gives them (innermost first), outermost call first, without the
// `skip` innermost ones.
std::vector<std::string> readable_stack(void* const* frames, int n, int skip) {
  std::vector<std::string> out;
  char** syms = ::backtrace_symbols(frames, n);
  for (int i = n - 1; i >= skip; --i) {
    out.push_back(syms ? readable_frame(syms[i]) : std::string("?"));
  }
  std::free(syms);
  return out;
}

// The current stack, outermost call first, without this function and the `skip` callers.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// ---- the fault handler: async-signal-safe writes only ---------------------------------------

void put(int fd, const char* s) {
  write_all(fd, s, std::strlen(s));
}

void put_number(int fd, unsigned long v, unsigned base) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v && i > 0);
  write_all(fd, buf + i, sizeof buf - i);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return "signal";
  }
}

void put_stack(int fd) {
  void* frames[MAX_FRAMES];
  const int n = ::backtrace(frames, MAX_FRAMES);
  put(fd, STACK_TITLE);
  for (int i = n - 1; i >= 0; --i) {
    Dl_info info{};
    put(fd, "  ");
    if (::dladdr(frames[i], &info) && info.dli_fname) {
      put(fd, info.dli_fname);
      put(fd, "(");
      if (info.dli_sname) put(fd, info.dli_sname);
      const auto base =
          reinterpret_cast<unsigned long>(info.dli_saddr ? info.dli_saddr : info.dli_fbase);
      put(fd, "+0x");
      put_number(fd, reinterpret_cast<unsigned long>(frames[i]) - base, 16);
      put(fd, ") ");
    }
    put(fd, "[0x");
    put_number(fd, reinterpret_cast<unsigned long>(frames[i]), 16);
    put(fd, "]\r\n");
  }
}

void put_thread_title(int fd, long tid) {
  put(fd, "\r\nThread ");
  put_number(fd, static_cast<unsigned long>(tid), 10);
  char path[64] = "/proc/self/task/";
  char num[24];
  int i = sizeof num - 1;
  num[i] = '\0';
  unsigned long v = static_cast<unsigned long>(tid);
  do {
    num[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  std::strcat(path, num + i);
  std::strcat(path, "/comm");
  const int comm = ::open(path, O_RDONLY | O_CLOEXEC);
  if (comm >= 0) {
    char name[32];
    const ssize_t n = ::read(comm, name, sizeof name - 1);
    ::close(comm);
    if (n > 0) {
      put(fd, " \"");
      write_all(fd, name, static_cast<std::size_t>(n > 0 && name[n - 1] == '\n' ? n - 1 : n));
      put(fd, "\"");
    }
  }
  put(fd, ":\r\n");
}

std::atomic<bool> fault_taken{false};
std::atomic<long> dump_tid{0};  // the thread asked to write its stack
std::atomic<bool> dump_done{false};
std::atomic<int> dump_fd{-1};
int dump_signal = 0;

long own_tid() {
  return static_cast<long>(::syscall(SYS_gettid));
}

void on_dump_request(int) {
  const int saved_errno = errno;
  if (dump_tid.load() == own_tid()) {
    const int fd = dump_fd.load();
    put_thread_title(fd, own_tid());
    put_stack(fd);
    dump_done.store(true);
  }
  errno = saved_errno;
}

// Asks every other thread in turn to write its own stack; a thread that does not answer in time
// is named and skipped.
void dump_other_threads(int fd) {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || dump_signal == 0) return;
  const long me = own_tid();
  const pid_t pid = ::getpid();
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buf + off);
      off += e->reclen;
      long tid = 0;
      for (const char* c = e->name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (tid <= 0 || tid == me) continue;
      dump_done.store(false);
      dump_fd.store(fd);
      dump_tid.store(tid);
      if (::syscall(SYS_tgkill, pid, tid, dump_signal) != 0) continue;
      for (long waited = 0; !dump_done.load() && waited < THREAD_DUMP_WAIT_MS; ++waited) {
        const timespec ms{0, 1000 * 1000};
        ::nanosleep(&ms, nullptr);
      }
      if (!dump_done.load()) {
        put_thread_title(fd, tid);
        put(fd, "  (no answer)\r\n");
      }
      dump_tid.store(0);
    }
  }
  ::close(dir);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (fault_taken.exchange(true)) {
    // Another thread is already writing the report; wait for the process to end.
    for (;;) ::pause();
  }
  int fd = crash_fd.load();
  if (fd < 0) fd = STDERR_FILENO;
  put(fd, FAULT_HEADER);
  put(fd, "Fatal signal ");
  put(fd, signal_name(sig));
  if (info && info->si_code <= 0) {
    // kill(), tgkill() or sigqueue(): no fault, and si_addr holds no address.
    if (info->si_pid == ::getpid()) {
      put(fd, " raised by this process");
    } else {
      put(fd, " sent by process ");
      put_number(fd, static_cast<unsigned long>(info->si_pid), 10);
    }
  } else if ((sig == SIGSEGV || sig == SIGBUS) && info) {
    put(fd, " at address 0x");
    put_number(fd, reinterpret_cast<unsigned long>(info->si_addr), 16);
  }
  put(fd, "\r\n");
  put_thread_title(fd, own_tid());
  put_stack(fd);
  dump_other_threads(fd);
  // SA_RESETHAND restored the default action; raising again ends the process with the signal.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

[[gnu::noinline]] std::vector<std::string> crash_os::current_stack(int skip) {
  void* frames[MAX_FRAMES];
  const int n = ::backtrace(frames, MAX_FRAMES);
  return readable_stack(frames, n, skip + 1);
}

// The stack where `current` was thrown, when this thread's last throw was that exception.
std::vector<std::string> crash_os::throw_stack(const std::exception_ptr& current) {
  // libstdc++'s exception_ptr is the one pointer to the thrown object.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object = nullptr;
  std::memcpy(&object, &current, sizeof object);
  const ThrowSite& site = last_throw;
  if (!object || site.object != object || site.frames <= 0) return {};
  return readable_stack(site.stack, site.frames, site.first);
}

void crash_os::write_record_text(const std::string& record) {
  std::lock_guard<std::mutex> lock(CRASH_LOCK);
  const int fd = crash_fd.load();
  if (fd >= 0) write_all(fd, record.data(), record.size());
}

bool crash_os::crash_log_is_open() {
  return crash_fd.load() >= 0;
}

void crash_os::end_process() {
  ::_exit(1);
}

void crash_handlers_install() {
  if (installed.exchange(true)) return;
  try {
    // backtrace() loads libgcc on its first call, which is no work for a signal handler.
    void* warm[2];
    ::backtrace(warm, 2);

    stack_t ss{};
    ss.ss_sp = main_signal_stack;
    ss.ss_size = sizeof main_signal_stack;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : FATAL_SIGNALS) ::sigaction(sig, &sa, nullptr);

    dump_signal = SIGRTMIN + 5;
    struct sigaction dump {};
    dump.sa_handler = on_dump_request;
    dump.sa_flags = SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    ::sigaction(dump_signal, &dump, nullptr);

    crash_os::install_terminate_hook();
  } catch (...) {
  }
}

void crash_log_open(const std::string& path) {
  crash_handlers_install();
  // O_APPEND: if another process empties the file, records still land at its end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(CRASH_LOCK);
  const int old = crash_fd.exchange(fd);
  if (old >= 0) ::close(old);
}

ThreadSignalStack::ThreadSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  mem_ = std::malloc(SIGNAL_STACK_SIZE);
  if (!mem_) return;
  stack_t ss{};
  ss.ss_sp = mem_;
  ss.ss_size = SIGNAL_STACK_SIZE;
  if (::sigaltstack(&ss, nullptr) != 0) {
    std::free(mem_);
    mem_ = nullptr;
  }
}

ThreadSignalStack::~ThreadSignalStack() {
  if (!mem_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  std::free(mem_);
}

}  // namespace tovalen

// Every C++ throw of the program passes here on its way to the runtime's own __cxa_throw: the
// frames are kept in a buffer of the thread, without allocating, for the crash record.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (!next) std::abort();
  tovalen::ThrowSite& site = tovalen::last_throw;
  site.object = object;
  site.frames = ::backtrace(site.stack, tovalen::MAX_FRAMES);
  // The record starts at the thrower: drop this hook's frame and any of a sanitizer's wrapper
  // around backtrace().
  site.first = 1;
  for (int i = 0; i < site.frames; ++i) {
    if (site.stack[i] == __builtin_return_address(0)) {
      site.first = i;
      break;
    }
  }
  next(object, type, destroy);
  __builtin_unreachable();
}
