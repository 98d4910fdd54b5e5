// Launcher on Windows: the command interpreter, by its full path in the system folder, started
// detached (no console of ours) in a process group of its own, inheriting none of our handles,
// never waited for. The interpreter waits the delay itself, so the installer starts after we end.
#include "platform/win32/launcher_win.h"

#include <windows.h>

#include <stdexcept>

#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/launcher.h"

namespace tovalen {

namespace {

constexpr DWORD CREATION_FLAGS = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;  // 0x208
static_assert(CREATION_FLAGS == 0x208);
constexpr const char* CANNOT_RUN = "this system cannot run the installer: ";
// Enough of the file for the DOS header and a PE signature where installers put it.
constexpr DWORD HEAD_BYTES = 4096;
constexpr std::size_t LFANEW_AT = 0x3c;

bool plain_word(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '\\' || c == '_' || c == '.' || c == '-' || c == ':' ||
                    c == ',';
    if (!ok) return false;
  }
  return true;
}

// Names the interpreter expands without an environment variable behind them.
constexpr const char* DYNAMIC_VARIABLES[] = {
    "CD",         "DATE",          "TIME",       "RANDOM",
    "ERRORLEVEL", "CMDEXTVERSION", "CMDCMDLINE", "HIGHESTNUMANODENUMBER",
    "__APPDIR__", "__CD__"};

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool in_environment(const std::string& name) {
  for (const char* d : DYNAMIC_VARIABLES)
    if (upper(name) == d) return true;
  const std::wstring wide = utf16_of_utf8(name);
  wchar_t probe[1];
  ::SetLastError(ERROR_SUCCESS);
  return ::GetEnvironmentVariableW(wide.c_str(), probe, 1) > 0 ||
         ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// Throws when the text between any two %s of `command` would expand: a defined name, or one
// followed by ":" (the substring and replacement forms).
void refuse_expansions(const std::string& command, const VariableDefined& defined) {
  for (std::size_t i = command.find('%'); i != std::string::npos; i = command.find('%', i + 1)) {
    for (std::size_t j = command.find('%', i + 1); j != std::string::npos;
         j = command.find('%', j + 1)) {
      std::string name = command.substr(i + 1, j - i - 1);
      name = name.substr(0, name.find(':'));
      if (!name.empty() && defined(name))
        throw std::invalid_argument("the command interpreter would expand %" + name +
                                    "% in: " + command);
    }
  }
}

std::string quoted(const std::string& text) {
  for (unsigned char c : text)
    if (c == '"' || c < 0x20)
      throw std::invalid_argument("the command interpreter cannot be given this word as text: " +
                                  text);
  return "\"" + text + "\"";
}

// "/NAME=value" keeps its name bare and quotes its value; any other word is quoted unless plain.
std::string cmd_word(const std::string& arg) {
  const auto eq = arg.find('=');
  if (!arg.empty() && arg[0] == '/' && eq != std::string::npos && plain_word(arg.substr(0, eq)))
    return arg.substr(0, eq + 1) + quoted(arg.substr(eq + 1));
  return plain_word(arg) ? arg : quoted(arg);
}

std::wstring system_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    throw std::runtime_error("cannot find the system folder: " + win_error_text(::GetLastError()));
  return std::wstring(buf, n);
}

class WinLauncher final : public Launcher {
 public:
  void start_after(std::chrono::seconds delay, const std::string& program,
                   const std::vector<std::string>& args) override {
    const std::wstring cmd = system_folder() + L"\\cmd.exe";
    std::wstring line = L"\"" + cmd + L"\" " +
                        utf16_of_utf8(cmd_command_line(delayed_cmd_command(delay, program, args)));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATION_FLAGS,
                          nullptr, nullptr, &si, &pi))
      throw std::runtime_error("cannot start cmd.exe: " + win_error_text(::GetLastError()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }

  std::string cannot_run(const std::string& program) override {
    try {
      HANDLE h = ::CreateFileW(utf16_of_utf8(program).c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE)
        return CANNOT_RUN + ("cannot read " + program + ": " + win_error_text(::GetLastError()));
      std::string head(HEAD_BYTES, '\0');
      DWORD got = 0;
      const BOOL ok = ::ReadFile(h, head.data(), HEAD_BYTES, &got, nullptr);
      ::CloseHandle(h);
      head.resize(ok ? got : 0);
      return win_cannot_run_text(head);
    } catch (const std::exception& e) {
      return CANNOT_RUN + std::string(e.what());
    }
  }
};

}  // namespace

std::string delayed_cmd_command(std::chrono::seconds delay, const std::string& program,
                                const std::vector<std::string>& args,
                                const VariableDefined& defined) {
  // ping waits a second between its echoes, with or without a console.
  std::string out =
      "ping -n " + std::to_string(delay.count() + 1) + " 127.0.0.1 >nul & " + quoted(program);
  for (const auto& a : args) out += " " + cmd_word(a);
  refuse_expansions(out, defined);
  return out;
}

std::string win_cannot_run_text(std::string_view head) {
  const std::string why = CANNOT_RUN + std::string("it is not a Windows program");
  if (head.size() < LFANEW_AT + 4 || head.substr(0, 2) != "MZ") return why;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(head[at]));
  };
  const std::size_t pe = byte(LFANEW_AT) | byte(LFANEW_AT + 1) << 8 | byte(LFANEW_AT + 2) << 16 |
                         byte(LFANEW_AT + 3) << 24;
  if (pe + 4 > head.size() || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return why;
  return "";
}

std::string delayed_cmd_command(std::chrono::seconds delay, const std::string& program,
                                const std::vector<std::string>& args) {
  return delayed_cmd_command(delay, program, args, in_environment);
}

std::string cmd_command_line(const std::string& command) {
  return "/d /s /c \"" + command + "\"";
}

std::shared_ptr<Launcher> make_launcher() {
  return std::make_shared<WinLauncher>();
}

}  // namespace tovalen
