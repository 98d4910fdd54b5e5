#pragma once
// Runs this test program again as a child process with TOVALEN_TEST_ROLE set, so that a test can
// watch another process hold a name, crash or end. A file registers its roles with ChildRole; the
// role runs from a static initialiser, before any test, and ends the child itself. The child's
// standard input stays open until the test closes it, so a role can wait for its cue there.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovalen::test {

inline constexpr const wchar_t* ROLE_VARIABLE = L"TOVALEN_TEST_ROLE";

struct ChildRole {
  ChildRole(const std::wstring& name, const std::function<int()>& run) {
    wchar_t role[64] = {};
    if (::GetEnvironmentVariableW(ROLE_VARIABLE, role, 64) == 0 || name != role) return;
    std::exit(run());
  }
};

// Writes `text` to standard output as it stands (no text-mode line ends).
inline void child_say(const std::string& text) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n,
              nullptr);
}

// The role's cue: blocks until the test closes the child's standard input.
inline void wait_for_stdin_closed() {
  char buf[64];
  DWORD n = 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

inline std::filesystem::path this_program() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buf, n));
}

// A started process with pipes on its standard input and output (error goes to the same pipe).
class WinChild {
 public:
  // Starts `program` with `args` (already quoted as needed) in `dir`; each of `env` (NAME=VALUE)
  // is set for the child only.
  WinChild(const std::filesystem::path& program, const std::wstring& args,
           const std::filesystem::path& dir, const std::vector<std::wstring>& env = {}) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read, out_write, in_read, in_write;
    if (!::CreatePipe(&out_read, &out_write, &sa, 0) || !::CreatePipe(&in_read, &in_write, &sa, 0))
      throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    std::wstring cmd = L"\"" + program.wstring() + L"\" " + args;
    std::vector<std::wstring> saved;
    for (const auto& kv : env) {
      const auto eq = kv.find(L'=');
      const std::wstring name = kv.substr(0, eq);
      wchar_t old[1024];
      const DWORD n = ::GetEnvironmentVariableW(name.c_str(), old, 1024);
      saved.push_back(n ? name + L"=" + std::wstring(old, n) : name);
      ::SetEnvironmentVariableW(name.c_str(), kv.substr(eq + 1).c_str());
    }
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     dir.wstring().c_str(), &si, &pi);
    for (const auto& kv : saved) {
      const auto eq = kv.find(L'=');
      if (eq == std::wstring::npos) {
        ::SetEnvironmentVariableW(kv.c_str(), nullptr);
      } else {
        ::SetEnvironmentVariableW(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
      }
    }
    ::CloseHandle(out_write);
    ::CloseHandle(in_read);
    if (!ok) {
      ::CloseHandle(out_read);
      ::CloseHandle(in_write);
      throw std::runtime_error("CreateProcessW failed");
    }
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    in_ = in_write;
    reader_ = std::thread([this, out_read] {
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        out_.append(buf, n);
      }
      ::CloseHandle(out_read);
    });
  }

  // This test program in a role.
  static WinChild role(const std::wstring& name, const std::filesystem::path& dir,
                       std::vector<std::wstring> env = {}) {
    env.push_back(std::wstring(ROLE_VARIABLE) + L"=" + name);
    return WinChild(this_program(), L"", dir, env);
  }

  ~WinChild() {
    close_stdin();
    if (process_) {
      if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
  }
  WinChild(WinChild&& o) = delete;
  WinChild& operator=(const WinChild&) = delete;

  void close_stdin() {
    if (in_) ::CloseHandle(in_);
    in_ = nullptr;
  }

  // The exit code once the child has ended within `limit`, which only bounds a broken run;
  // -1 while it still runs.
  long wait(std::chrono::milliseconds limit) {
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    if (reader_.joinable()) reader_.join();
    return static_cast<long>(code);
  }

  void kill() { ::TerminateProcess(process_, 1); }

  std::string output() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE in_ = nullptr;
  std::mutex mu_;
  std::string out_;
  std::thread reader_;
};

}  // namespace tovalen::test
