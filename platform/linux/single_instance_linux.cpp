#include "platform/linux/single_instance_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/log.h"

namespace tovalen {

namespace {

constexpr const char* FALLBACK_BASE = "/tmp";
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
// Write permission for the group or for everyone: anyone with it could replace the lock.
constexpr mode_t OTHERS_WRITE = 0022;

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The lock lives in the user's runtime folder, so it is per user and vanishes with the session.
// Without one, a folder of the user's own under `fallback_base`; nothing when that folder cannot
// be trusted.
std::optional<std::string> lock_dir(const std::filesystem::path& fallback_base) {
  if (auto run = env_var("XDG_RUNTIME_DIR"); run && !run->empty()) return run;
  const std::string dir = (fallback_base / ("tovalen-" + std::to_string(::getuid()))).string();
  if (::mkdir(dir.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
    log("single instance: cannot create lock folder " + dir + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    log("single instance: cannot inspect lock folder " + dir + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    log("single instance: lock folder " + dir + " is not a folder: refused");
    return std::nullopt;
  }
  if (st.st_uid != ::getuid()) {
    log("single instance: lock folder " + dir + " belongs to another user (uid " +
        std::to_string(st.st_uid) + "): refused");
    return std::nullopt;
  }
  if ((st.st_mode & OTHERS_WRITE) != 0) {
    log("single instance: lock folder " + dir + " can be written by others (mode " +
        octal_mode(st.st_mode) + "): refused");
    return std::nullopt;
  }
  return dir;
}

// "Global\QuorvikSingleton" names a lock file "QuorvikSingleton.lock": only the part after
// the last backslash is a file name.
std::string lock_file_name(const std::string& name) {
  auto cut = name.find_last_of("\\/");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (base.empty()) base = "instance";
  return base + ".lock";
}

class FlockInstance final : public SingleInstance {
 public:
  explicit FlockInstance(std::filesystem::path fallback_base)
      : fallback_base_(std::move(fallback_base)) {}

  bool acquire(const std::string& name) override {
    const std::optional<std::string> dir = lock_dir(fallback_base_);
    if (!dir) return true;  // no lock to be had: the check never keeps the program from starting
    const std::string path = *dir + "/" + lock_file_name(name);
    // Close-on-exec: a program we start (xdg-open) must not inherit the lock and hold it
    // after we end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held_elsewhere = errno == EWOULDBLOCK;
      ::close(fd);
      return !held_elsewhere;
    }
    // Never closed: the lock is held until the process ends.
    fd_ = fd;
    return true;
  }

 private:
  std::filesystem::path fallback_base_;
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<SingleInstance> make_single_instance_in(
    const std::filesystem::path& fallback_base) {
  return std::make_shared<FlockInstance>(fallback_base);
}

std::shared_ptr<SingleInstance> make_single_instance() {
  return make_single_instance_in(FALLBACK_BASE);
}

}  // namespace tovalen
