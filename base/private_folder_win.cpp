// Private folders on Windows: a new folder of a random name (CreateDirectoryW fails on any name
// already taken) inside the per-user temporary folder, whose access list admits this user
// alone; files in it made with CREATE_NEW and shared with nobody for writing.
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "base/path_utf8.h"
#include "base/private_folder.h"
#include "base/random_name.h"
#include "base/win_error.h"

namespace tovalen {

namespace {

constexpr std::size_t RANDOM_LETTERS = 8;
// Names already taken are passed over; this many in a row means something else is wrong.
constexpr int NAME_ATTEMPTS = 100;

[[noreturn]] void fail(const std::string& step, const std::filesystem::path& p, DWORD err) {
  throw std::runtime_error(step + " " + utf8_of_path(p) + ": " + win_error_text(err));
}

void write_all(HANDLE h, const std::string& bytes, const std::filesystem::path& p) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr))
      fail("cannot write", p, ::GetLastError());
    done += n;
  }
}

}  // namespace

std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path folder = parent / (prefix + random_letters(RANDOM_LETTERS));
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt + 1 >= NAME_ATTEMPTS)
      fail("cannot make a folder in", parent, err);
  }
}

void write_new_file(const std::filesystem::path& file, const std::string& bytes, bool) {
  // Others may read it while it is written (a scanner would), never write it.
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot create", file, ::GetLastError());
  try {
    write_all(h, bytes, file);
    if (!::FlushFileBuffers(h)) fail("cannot flush", file, ::GetLastError());
  } catch (...) {
    ::CloseHandle(h);
    ::DeleteFileW(file.c_str());
    throw;
  }
  if (!::CloseHandle(h)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(file.c_str());
    fail("cannot close", file, err);
  }
}

}  // namespace tovalen
