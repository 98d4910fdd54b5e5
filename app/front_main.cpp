// The program as the menu starts it: a small front that links none of the window's libraries.
// When another copy runs, it signals that copy to show its window and ends, before anything
// heavy loads; otherwise it becomes the full program (tovalen-app, beside it) in the same
// process, which then starts up as usual, single-instance check included.
#include <cstdio>
#include <memory>
#include <string>

#include "app/startup.h"
#include "base/broken_pipe.h"
#include "base/crash.h"
#include "base/log.h"
#include "platform/relaunch_channel.h"
#include "platform/sibling_program.h"
#include "platform/single_instance.h"

namespace tovalen {
namespace {

const char* const FULL_PROGRAM = "tovalen-app";

// True when it is this process that goes on: no other copy holds the single-instance name.
bool first_copy() {
  crash_handlers_install();
  ignore_broken_pipe();
  std::shared_ptr<SingleInstance> instance = make_single_instance();
  if (_single_instance(*instance)) return true;
  // The second launch's lines go to the console only, as the full program's would.
  log(std::string("process started (packaged: ") + (TOVALEN_PACKAGED ? "true" : "false") + ")");
  log("main() enter");
  log("another instance already running -> signal it to show its window + exit");
  _signal_running_instance(*make_relaunch_channel(), ipc_port());
  return false;
}

int run(int argc, char** argv) {
  // Arguments are the full program's own business; the menu and a relaunch pass none.
  if (argc <= 1 && !first_copy()) {
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
  }
  // The name taken above is closed on exec; the full program takes it again itself, so a copy
  // started in between still finds exactly one winner.
  const std::string failure = exec_sibling(FULL_PROGRAM, argv);
  std::fprintf(stderr, "cannot start the program: %s\n", failure.c_str());
  return 1;
}

}  // namespace
}  // namespace tovalen

int main(int argc, char** argv) {
  return tovalen::run(argc, argv);
}
