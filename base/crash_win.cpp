// Crash records and the fault handler on Windows: the unhandled-exception filter in place of
// the fatal signals, CaptureStackBackTrace for stacks, each frame as module and offset with the
// function's name from dbghelp where it knows one.
#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/crash.h"
#include "base/crash_os.h"
#include "base/crash_record.h"
#include "base/path_utf8.h"
#include "base/utf16.h"

namespace tovalen {

namespace {

constexpr ULONG MAX_FRAMES = 62;  // CaptureStackBackTrace's limit before Windows Server 2003
constexpr std::size_t MAX_SYMBOL_NAME = 512;

std::mutex CRASH_LOCK;
// dbghelp is single-threaded: every call goes through this lock.
std::mutex SYMBOL_LOCK;
std::atomic<bool> symbols_ready{false};
std::atomic<HANDLE> crash_file{INVALID_HANDLE_VALUE};
std::atomic<bool> installed{false};

std::string hex(std::uintptr_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// " name+0x1c" of the function holding `address`, when dbghelp knows it; empty otherwise.
std::string symbol_text(void* address) {
  if (!symbols_ready.load()) return {};
  std::unique_lock<std::mutex> lock(SYMBOL_LOCK, std::try_to_lock);
  if (!lock) return {};  // a fault while another thread looks up symbols: names are a luxury
  alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + MAX_SYMBOL_NAME];
  auto* sym = reinterpret_cast<SYMBOL_INFO*>(buf);
  sym->SizeOfStruct = sizeof(SYMBOL_INFO);
  sym->MaxNameLen = MAX_SYMBOL_NAME - 1;
  DWORD64 offset = 0;
  if (!::SymFromAddr(::GetCurrentProcess(), reinterpret_cast<DWORD64>(address), &offset, sym))
    return {};
  return " " + demangle(std::string(sym->Name, sym->NameLen).c_str()) + "+0x" + hex(offset);
}

// "module.exe+0x1a2b [0x7ff6...] name+0x1c".
std::string frame_text(void* address) {
  HMODULE module = nullptr;
  std::string text;
  if (address && ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCWSTR>(address), &module)) {
    wchar_t name[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, name, MAX_PATH);
    try {
      text = utf8_of_path(std::filesystem::path(std::wstring(name, n)).filename());
    } catch (...) {
      text = "?";
    }
    text +=
        "+0x" +
        hex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)) +
        " ";
  }
  return text + "[0x" + hex(reinterpret_cast<std::uintptr_t>(address)) + "]" + symbol_text(address);
}

// The stack of a faulting thread, unwound from the fault's own context the way
// CaptureStackBackTrace unwinds a live one: the filter runs below the system's exception
// dispatcher, whose frame the capture cannot always step over.
std::vector<std::string> fault_stack(const CONTEXT& at) {
  CONTEXT ctx = at;
  std::vector<std::string> inner_first;
  for (ULONG i = 0; i < MAX_FRAMES && ctx.Rip; ++i) {
    inner_first.push_back(frame_text(reinterpret_cast<void*>(ctx.Rip)));
    DWORD64 image_base = 0;
    RUNTIME_FUNCTION* fn = ::RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
    if (!fn) {
      // A leaf function: the return address is on top of the stack.
      ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
      ctx.Rsp += sizeof(DWORD64);
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, fn, &ctx, &handler_data,
                       &establisher, nullptr);
  }
  return std::vector<std::string>(inner_first.rbegin(), inner_first.rend());
}

void write_text(HANDLE h, const std::string& text) {
  DWORD n = 0;
  if (h != INVALID_HANDLE_VALUE)
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

using crash_os::current_stack;

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION (invalid memory access)";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic fault)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    default:
      return "exception";
  }
}

LONG WINAPI on_fault(EXCEPTION_POINTERS* info) {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return EXCEPTION_CONTINUE_SEARCH;
  HANDLE h = crash_file.load();
  if (h == INVALID_HANDLE_VALUE) h = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string text = CRASH_FAULT_HEADER;
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  text += std::string("Fatal exception ") + exception_name(code) + " 0x" + hex(code);
  if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2)
    text += " at address 0x" + hex(info->ExceptionRecord->ExceptionInformation[1]);
  text += "\r\n";
  // What is known for certain goes out before the symbol look-ups, which read debug data a
  // damaged process may no longer hold.
  write_text(h, text);
  text.clear();
  if (info && info->ExceptionRecord)
    text += "Faulting instruction: " + frame_text(info->ExceptionRecord->ExceptionAddress) + "\r\n";
  text += CRASH_STACK_TITLE;
  // The filter runs on the faulting thread, so its own stack is the one that failed.
  const std::vector<std::string> stack =
      info && info->ContextRecord ? fault_stack(*info->ContextRecord) : current_stack(0);
  for (const auto& frame : stack) text += "  " + frame + "\r\n";
  write_text(h, text);
  ::FlushFileBuffers(h);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

[[gnu::noinline]] std::vector<std::string> crash_os::current_stack(int skip) {
  void* frames[MAX_FRAMES];
  const USHORT n =
      ::CaptureStackBackTrace(static_cast<ULONG>(skip) + 1, MAX_FRAMES, frames, nullptr);
  std::vector<std::string> out;
  for (int i = n - 1; i >= 0; --i) out.push_back(frame_text(frames[i]));
  return out;
}

// libstdc++ on MinGW keeps no throw site here: the record names the catch site.
std::vector<std::string> crash_os::throw_stack(const std::exception_ptr&) {
  return {};
}

void crash_os::write_record_text(const std::string& record) {
  std::lock_guard<std::mutex> lock(CRASH_LOCK);
  write_text(crash_file.load(), record);
  ::FlushFileBuffers(crash_file.load());
}

bool crash_os::crash_log_is_open() {
  return crash_file.load() != INVALID_HANDLE_VALUE;
}

void crash_os::end_process() {
  ::ExitProcess(1);
}

void crash_handlers_install() {
  if (installed.exchange(true)) return;
  {
    // Loaded now, while the process is sound, not in the middle of a fault.
    std::lock_guard<std::mutex> lock(SYMBOL_LOCK);
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    symbols_ready.store(::SymInitialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE);
  }
  ::SetUnhandledExceptionFilter(on_fault);
  crash_os::install_terminate_hook();
}

void crash_log_open(const std::string& path) {
  crash_handlers_install();
  HANDLE h = INVALID_HANDLE_VALUE;
  try {
    // Appending only: if another process empties the file, records still land at its end.
    h = ::CreateFileW(path_of_utf8(path).c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (...) {
    return;
  }
  if (h == INVALID_HANDLE_VALUE) return;
  std::lock_guard<std::mutex> lock(CRASH_LOCK);
  HANDLE old = crash_file.exchange(h);
  if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
}

// Windows runs the filter on the faulting thread's own stack; no extra stack is needed.
ThreadSignalStack::ThreadSignalStack() = default;
ThreadSignalStack::~ThreadSignalStack() = default;

}  // namespace tovalen
