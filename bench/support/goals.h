// The goals a benchmark program checks, and the one summary every program ends with:
//
//   Goals (vekt_bench_net):
//     relay / raw ENet echo, round trips, 100 peers x 4     1.21  <= 1.43  met
//     stream update payload, bytes                            41  <= 48    met
//
// Plain text only (the summary may be written to a file). When the environment names a file in
// VEKT_BENCH_SUMMARY, the same lines are appended to it, so that `make bench` can print one summary
// over every program. A program's exit code is non-zero when one of its goals was missed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vekt::bench {

enum class Want { AtMost, AtLeast };

struct GoalResult {
  std::string what;
  double figure = 0;
  Want want = Want::AtMost;
  double goal = 0;
  bool met() const { return want == Want::AtMost ? figure <= goal : figure >= goal; }
};

class Goals {
 public:
  // Records (or, when `what` was recorded before, replaces) one goal's figure.
  void Check(std::string what, double figure, Want want, double goal);
  const std::vector<GoalResult>& results() const { return results_; }
  int missed() const;
  // Prints the summary for `program` to `out` (and to $VEKT_BENCH_SUMMARY); 1 when a goal was
  // missed, else 0: the program's exit code.
  int Summarize(const std::string& program, std::FILE* out = stdout) const;

 private:
  std::vector<GoalResult> results_;
};

// One summary line, as `Summarize` writes it.
std::string FormatGoal(const GoalResult& result);

// The goals of this benchmark program (benchmarks record into it while they run).
Goals& ProgramGoals();

}  // namespace vekt::bench
