// Replacing a file on Windows: write, FlushFileBuffers, MoveFileExW over the old one with
// REPLACE_EXISTING | WRITE_THROUGH, so the rename itself reaches the disk before it returns (both
// flushes left for later when asked).
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/atomic_file_os.h"
#include "base/path_utf8.h"
#include "base/win_error.h"

namespace tovalen {

namespace {

// The caller passes the error code in, since building the message or cleaning up first could
// overwrite GetLastError.
[[noreturn]] void fail(const std::string& step, const std::filesystem::path& p, DWORD err) {
  throw std::runtime_error(step + " " + utf8_of_path(p) + ": " + win_error_text(err));
}

void write_all(HANDLE h, const std::string& text, const std::filesystem::path& p) {
  std::size_t done = 0;
  while (done < text.size()) {
    // WriteFile counts in a DWORD, so text goes out in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, text.data() + done, chunk, &n, nullptr))
      fail("cannot write", p, ::GetLastError());
    done += n;
  }
}

// Names already taken are passed over; this many in a row means something else is wrong.
constexpr int NAME_ATTEMPTS = 100;

// A new temporary file beside `file`, opened for writing with no sharing at all; never one that
// existed before.
HANDLE create_temp(const std::filesystem::path& file, std::filesystem::path& tmp) {
  for (int attempt = 0;; ++attempt) {
    tmp = unique_temp_file_for(file);
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD err = ::GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt + 1 >= NAME_ATTEMPTS)
      fail("cannot create", tmp, err);
  }
}

}  // namespace

void atomic_file_os::write_replace(const std::filesystem::path& file, const std::string& text,
                                   const std::function<void()>& before_rename, bool flush) {
  std::filesystem::path tmp;
  HANDLE h = create_temp(file, tmp);
  try {
    write_all(h, text, tmp);
    if (flush && !::FlushFileBuffers(h)) fail("cannot flush", tmp, ::GetLastError());
  } catch (...) {
    ::CloseHandle(h);
    ::DeleteFileW(tmp.c_str());
    throw;
  }
  if (!::CloseHandle(h)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    fail("cannot close", tmp, err);
  }
  try {
    if (before_rename) before_rename();
  } catch (...) {
    ::DeleteFileW(tmp.c_str());
    throw;
  }
  const DWORD move_flags =
      MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : static_cast<DWORD>(0));
  if (!::MoveFileExW(tmp.c_str(), file.c_str(), move_flags)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    fail("cannot replace", file, err);
  }
}

// FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE although nothing is
// written. A file that cannot be opened is passed over silently.
void flush_to_disk(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ::FlushFileBuffers(h);
  ::CloseHandle(h);
}

}  // namespace tovalen
