// main() for benchmark programs: runs the benchmarks, prints the declared ratios, then the goals'
// summary; exits 1 when a goal was missed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "goals.h"
#include "ratio.h"

namespace vekt::bench {

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;  // filled once at start-up, read after the run
  return ratios;
}

namespace {
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: output sent to a file or a pipe stays plain text.
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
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
  const std::string program =
      argc > 0 ? std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1) : "bench";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  vekt::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  vekt::bench::Goals& goals = vekt::bench::ProgramGoals();
  if (!vekt::bench::Ratios().empty()) std::printf("\nRatios (same run):\n");
  for (auto& r : vekt::bench::Ratios()) {
    double a = vekt::bench::Find(collector.perIteration, r.measured);
    double b = vekt::bench::Find(collector.perIteration, r.base);
    if (a < 0 || b <= 0) {
      // A goal whose benchmarks did not run (filtered out) is not reported either way.
      continue;
    }
    double ratio = a / b;
    std::printf("  %-55s %8.3f  (%s %.3g us / %s %.3g us)\n", r.what.c_str(), ratio, r.measured.c_str(),
                a * 1e6, r.base.c_str(), b * 1e6);
    if (r.goal > 0) goals.Check(r.what, ratio, vekt::bench::Want::AtMost, r.goal);
  }
  benchmark::Shutdown();
  return goals.Summarize(program);
}
