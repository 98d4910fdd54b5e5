// Replacing a file on POSIX: write, fsync, rename over, fsync the folder (the two flushes left
// for later when asked).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/atomic_file_os.h"
#include "base/path_utf8.h"

namespace tovalen {

namespace {

// The files written here hold the user's account: readable by the user alone.
constexpr mode_t PRIVATE_MODE = 0600;
// Names already taken are passed over; this many in a row means something else is wrong.
constexpr int NAME_ATTEMPTS = 100;

[[noreturn]] void fail(const std::string& step, const std::filesystem::path& p, int err) {
  throw std::runtime_error(step + " " + utf8_of_path(p) + ": " + std::strerror(err));
}

void write_all(int fd, const std::string& text, const std::filesystem::path& p) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", p, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Makes the rename itself durable; a folder that cannot be synced costs nothing but that.
void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A new temporary file beside `file`, opened for writing; never one that existed before, never
// through a link.
int create_temp(const std::filesystem::path& file, std::filesystem::path& tmp) {
  for (int attempt = 0;; ++attempt) {
    tmp = unique_temp_file_for(file);
    const int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_MODE);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt + 1 >= NAME_ATTEMPTS) fail("cannot create", tmp, errno);
  }
}

}  // namespace

void atomic_file_os::write_replace(const std::filesystem::path& file, const std::string& text,
                                   const std::function<void()>& before_rename, bool flush) {
  std::filesystem::path tmp;
  const int fd = create_temp(file, tmp);
  try {
    // The umask may have taken away more than asked; never more than the owner's two rights.
    if (::fchmod(fd, PRIVATE_MODE) != 0) fail("cannot protect", tmp, errno);
    write_all(fd, text, tmp);
    if (flush && ::fsync(fd) != 0) fail("cannot flush", tmp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot close", tmp, err);
  }
  try {
    if (before_rename) before_rename();
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot replace", file, err);
  }
  if (flush) sync_folder(file.parent_path());
}

void flush_to_disk(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  sync_folder(file.parent_path());
}

}  // namespace tovalen
