#pragma once
// The signed-installer fixtures (see make_signed_fixtures.sh), made once per test process in a
// private folder that goes when the process ends.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace tovalen::test {

inline const std::filesystem::path& signed_fixtures() {
  static const std::filesystem::path dir = [] {
    static TempDir holder;  // removed at exit
    const std::string cmd = std::string("'") + TOVALEN_TEST_SOURCE_DIR +
                            "/support/make_signed_fixtures.sh' '" + holder.path.string() + "' '" +
                            TOVALEN_UPDATE_PUBLISHER + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the signed fixtures");
    return holder.path;
  }();
  return dir;
}

}  // namespace tovalen::test
