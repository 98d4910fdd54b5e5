// Figures of the installer hand-off against release files on 127.0.0.1: the time four failed
// attempts take with their real pauses, and the time from do_update to the schedule line for
// the signed fixture (download, write, signature check). Prints figures; never a pass/fail test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/integration/update_rig.h"

using namespace tovalen;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int RUNS = 5;

// Seconds from do_update until the hand-off has ended one way or the other.
double hand_off_seconds(test::UpdateRig& rig) {
  rig.set_installed("58");
  rig.publish("signed.exe", 59);
  rig.api->updater._check_update_once();
  const auto start = SteadyClock::now();
  rig.api->do_update();
  for (;;) {
    for (const auto& l : rig.logs())
      if (l.rfind("do_update FAILED: ", 0) == 0 ||
          l.rfind("do_update: installer scheduled", 0) == 0)
        return std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test::signed_fixtures();  // made once, outside the timings
  {
    test::UpdateRig rig;
    rig.api->updater.installer_pause = nullptr;  // the real pauses
    rig.files->set_faults({4, backend::ReleaseFaults::Failure::unavailable, {}, {}});
    std::printf("four failed attempts with their pauses: %.2f s (pauses alone 6.00 s)\n",
                hand_off_seconds(rig));
  }
  std::vector<double> ok;
  for (int i = 0; i < RUNS; ++i) {
    test::UpdateRig rig;
    ok.push_back(hand_off_seconds(rig));
  }
  std::printf("download, write and signature check of %ju bytes: median %.1f ms over %d runs\n",
              static_cast<std::uintmax_t>(
                  std::filesystem::file_size(test::signed_fixtures() / "signed.exe")),
              median(ok) * 1000, RUNS);
}
