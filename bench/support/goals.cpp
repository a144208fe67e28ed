/*
 * Collects a benchmark program's figures with their limits and turns them into a printed table and
 * an exit code.
 */
#include "goals.h"

#include <cmath>
#include <cstdlib>

namespace vekt::bench {

namespace {

std::string Number(double v) {
  char text[32];
  // Whole or large values print without decimals, as %.3g would turn 1234.6 into 1.23e+03 instead
  // of 1235.
  if (std::fabs(v) >= 1000 || v == std::floor(v)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.3g", v);
  }
  return text;
}

}  // namespace

void Goals::Check(std::string what, double figure, Want want, double goal) {
  // The text is the key: a benchmark function that runs again overwrites its earlier figure and
  // keeps its place in the table.
  for (GoalResult& r : results_) {
    if (r.what == what) {
      r = {std::move(what), figure, want, goal};
      return;
    }
  }
  results_.push_back({std::move(what), figure, want, goal});
}

int Goals::missed() const {
  int n = 0;
  for (const GoalResult& r : results_) n += r.met() ? 0 : 1;
  return n;
}

std::string FormatGoal(const GoalResult& r) {
  char line[256];
  std::snprintf(line, sizeof line, "%-58s %10s  %s %-8s %s", r.what.c_str(), Number(r.figure).c_str(),
                r.want == Want::AtMost ? "<=" : ">=", Number(r.goal).c_str(), r.met() ? "met" : "MISSED");
  return line;
}

int Goals::Summarize(const std::string& program, std::FILE* out) const {
  std::FILE* shared = nullptr;
  // Append mode lets several programs add to one file. If it cannot be opened, the table still
  // goes to `out` and the exit code is unaffected.
  if (const char* path = std::getenv("VEKT_BENCH_SUMMARY"); path && *path) shared = std::fopen(path, "a");
  std::fprintf(out, "\nGoals (%s):\n", program.c_str());
  if (results_.empty()) std::fprintf(out, "  (none)\n");
  for (const GoalResult& r : results_) {
    const std::string line = FormatGoal(r);
    std::fprintf(out, "  %s\n", line.c_str());
    if (shared) std::fprintf(shared, "%-18s %s\n", program.c_str(), line.c_str());
  }
  std::fflush(out);
  if (shared) std::fclose(shared);
  return missed() > 0 ? 1 : 0;
}

Goals& ProgramGoals() {
  static Goals goals;  // one per benchmark program, read once after the run
  return goals;
}

}  // namespace vekt::bench
