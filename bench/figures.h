#pragma once
// A benchmark's series of timings, printed as median, mean, min and max.
#include <algorithm>
#include <cstdio>
#include <vector>

namespace tovalen::bench {

struct Figures {
  std::vector<double> v;  // milliseconds
  void print(const char* what, int width = 34) {
    if (v.empty()) {
      std::printf("  %-*s no runs\n", width, what);
      return;
    }
    std::sort(v.begin(), v.end());
    double mean = 0;
    for (double x : v) mean += x / v.size();
    std::printf("  %-*s median %7.1f ms, mean %7.1f ms, min %7.1f ms, max %7.1f ms\n", width, what,
                v[v.size() / 2], mean, v.front(), v.back());
  }
};

}  // namespace tovalen::bench
