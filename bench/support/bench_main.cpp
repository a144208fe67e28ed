// main() for benchmark programs: runs the benchmarks, then prints the declared ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "ratio.h"

namespace vekt::bench {

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;  // filled once at start-up, read after the run
  return ratios;
}

namespace {
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perIteration;  // seconds
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        perIteration[r.benchmark_name()] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
  }
};

double Find(const std::map<std::string, double>& m, const std::string& prefix) {
  for (auto& [name, t] : m)
    if (name == prefix || name.rfind(prefix + "/", 0) == 0) return t;
  return -1;
}
}  // namespace

}  // namespace vekt::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vekt::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missed = 0;
  if (!vekt::bench::Ratios().empty()) std::printf("\nRatios (same run):\n");
  for (auto& r : vekt::bench::Ratios()) {
    double a = vekt::bench::Find(collector.perIteration, r.measured);
    double b = vekt::bench::Find(collector.perIteration, r.base);
    if (a < 0 || b <= 0) continue;
    double ratio = a / b;
    std::printf("  %-55s %8.3f  (%s %.3g us / %s %.3g us)", r.what.c_str(), ratio, r.measured.c_str(),
                a * 1e6, r.base.c_str(), b * 1e6);
    if (r.goal > 0) {
      bool ok = ratio <= r.goal;
      missed += ok ? 0 : 1;
      std::printf("  goal <= %.2f: %s", r.goal, ok ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
