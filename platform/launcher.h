#pragma once
// Starting a program that outlives us: detached from our session, with none of our handles,
// never waited for.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovalen {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the command interpreter, which waits `delay` with its output discarded and then runs
  // `program` with `args`. Returns once the interpreter runs; throws when it cannot be started.
  virtual void start_after(std::chrono::seconds delay, const std::string& program,
                           const std::vector<std::string>& args) = 0;
  // Empty when this system can run `program` as it stands; otherwise why not, as a sentence
  // that the user may be shown. Never throws.
  virtual std::string cannot_run(const std::string& program) = 0;
};

std::shared_ptr<Launcher> make_launcher();

}  // namespace tovalen
