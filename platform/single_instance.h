#pragma once
// One running copy per user: a process-wide name that the first copy takes and holds, so a
// second launch can tell that it should only signal the first one and end.
#include <memory>
#include <string>

namespace tovalen {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Takes the process-wide name and holds it until the process ends. False when another
  // running copy holds it; true otherwise, also when the check itself fails.
  virtual bool acquire(const std::string& name) = 0;
};

std::shared_ptr<SingleInstance> make_single_instance();

}  // namespace tovalen
