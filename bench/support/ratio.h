// Ratios between benchmarks measured in the same run.
//
//   VEKT_BENCH_RATIO(BM_FrameOfWorld, BM_FrameBasePlainLoop, "frame cost over the plain loop", 2.0);
//
// After the run the program prints each ratio (time of the first over time of the second) and, when a
// goal is given (> 0), whether the ratio is within it. Link `vekt_bench_main` instead of
// benchmark_main.
#pragma once

#include <string>
#include <vector>

namespace vekt::bench {

struct Ratio {
  std::string measured, base, what;
  double goal;  // 0: no goal
};

// The ratios this program prints (filled by VEKT_BENCH_RATIO at start-up).
std::vector<Ratio>& Ratios();

struct RatioRegistrar {
  RatioRegistrar(const char* measured, const char* base, const char* what, double goal) {
    Ratios().push_back({measured, base, what, goal});
  }
};

}  // namespace vekt::bench

#define VEKT_BENCH_CAT2(a, b) a##b
#define VEKT_BENCH_CAT(a, b) VEKT_BENCH_CAT2(a, b)
#define VEKT_BENCH_RATIO(measured, base, what, goal) \
  static ::vekt::bench::RatioRegistrar VEKT_BENCH_CAT(vekt_ratio_, __LINE__)(#measured, #base, what, goal)
