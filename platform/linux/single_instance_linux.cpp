#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/single_instance.h"

namespace tovalen {

namespace {

// The lock lives in the user's runtime folder, so it is per user and vanishes with the session.
std::string lock_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return run;
  std::string dir = "/tmp/tovalen-" + std::to_string(getuid());
  ::mkdir(dir.c_str(), 0700);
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
  bool acquire(const std::string& name) override {
    const std::string path = lock_dir() + "/" + lock_file_name(name);
    // Close-on-exec: a program we start (xdg-open) must not inherit the lock and hold it
    // after we end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<SingleInstance> make_single_instance() {
  return std::make_shared<FlockInstance>();
}

}  // namespace tovalen
