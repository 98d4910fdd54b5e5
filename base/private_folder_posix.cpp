// Private folders on POSIX: mkdtemp (mode 0700 whatever the umask), then lstat to see that what
// stands there is our own folder; files in it made with O_EXCL | O_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/path_utf8.h"
#include "base/private_folder.h"

namespace tovalen {

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t WRITING_MODE = 0600;
constexpr mode_t READ_ONLY_MODE = 0400, RUNNABLE_MODE = 0500;
constexpr uid_t ROOT = 0;

[[noreturn]] void fail(const std::string& step, const std::filesystem::path& p, int err) {
  throw std::runtime_error(step + " " + utf8_of_path(p) + ": " + std::strerror(err));
}
[[noreturn]] void unsafe(const std::filesystem::path& p, const std::string& why) {
  throw std::runtime_error("the folder " + utf8_of_path(p) +
                           " is not safe for an installer: " + why);
}

// Others may neither rename nor replace what we make in `parent`.
void check_parent(const std::filesystem::path& parent) {
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) fail("cannot use", parent, errno);
  if (!S_ISDIR(st.st_mode)) unsafe(parent, "not a folder");
  if (st.st_uid != ::geteuid() && st.st_uid != ROOT) unsafe(parent, "another user owns it");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    unsafe(parent, "others may write in it and it is not sticky");
}

void write_all(int fd, const std::string& bytes, const std::filesystem::path& p) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", p, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix) {
  check_parent(parent);
  const std::string pattern = (parent / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) fail("cannot make a folder in", parent, errno);
  const std::filesystem::path folder(name.data());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("cannot open", folder, errno);
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // A umask may have taken the owner's own rights; nobody else gets any.
  const bool guarded = ours && ::fchmod(fd, FOLDER_MODE) == 0;
  ::close(fd);
  if (!guarded) {
    ::rmdir(folder.c_str());
    unsafe(folder, "what was made is not a folder of ours");
  }
  return folder;
}

void write_new_file(const std::filesystem::path& file, const std::string& bytes, bool runnable) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, WRITING_MODE);
  if (fd < 0) fail("cannot create", file, errno);
  try {
    if (::fchmod(fd, WRITING_MODE) != 0) fail("cannot protect", file, errno);
    write_all(fd, bytes, file);
    if (::fsync(fd) != 0) fail("cannot flush", file, errno);
    if (::fchmod(fd, runnable ? RUNNABLE_MODE : READ_ONLY_MODE) != 0)
      fail("cannot protect", file, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(file.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    fail("cannot close", file, err);
  }
}

}  // namespace tovalen
