#pragma once
// Opening a file the way the desktop would on a double click: with the application the user
// has associated with its type (the log viewer of "view logs").
#include <memory>
#include <string>

namespace tovalen {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the file (or an http(s) address) with the application associated with it; throws
  // when that fails.
  virtual void open_file(const std::string& path) = 0;
};

std::shared_ptr<Shell> make_shell();

}  // namespace tovalen
