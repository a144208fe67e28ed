/*
 * Checks how measured figures become a verdict: they go in through Check, and Summarize prints
 * them, appends a plain line for each to the file named by VEKT_BENCH_SUMMARY and returns the exit
 * code. One set with a miss and one without are summarized in turn, then both outputs are read
 * back. The variable is set before the first set is built and cleared after the last summary.
 */
#include "support/goals.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vekt::bench {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BenchGoals, SummaryIsPlainAndTheExitCodeSaysWhetherAGoalWasMissed) {
  const auto dir = std::filesystem::temp_directory_path() / ("vekt-goals-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto shared = dir / "summary.txt";
  const auto own = dir / "own.txt";
  ::setenv("VEKT_BENCH_SUMMARY", shared.c_str(), 1);

  Goals goals;
  goals.Check("ratio at most", 1.5, Want::AtMost, 2.0);
  goals.Check("rate at least", 0.25, Want::AtLeast, 0.3);
  goals.Check("bytes", 49, Want::AtMost, 48);
  goals.Check("bytes", 47, Want::AtMost, 48);  // measured again: the last figure counts
  EXPECT_EQ(goals.results().size(), 3u);
  // Only the rate counts, as 0.25 is below 0.3; the 49 bytes that missed were replaced by 47.
  EXPECT_EQ(goals.missed(), 1);

  std::FILE* out = std::fopen(own.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(goals.Summarize("vekt_bench_x", out), 1);
  std::fclose(out);
  Goals good;
  good.Check("fine", 1, Want::AtLeast, 1);
  // Appending keeps the first summary, which is searched below.
  out = std::fopen(own.c_str(), "a");
  EXPECT_EQ(good.Summarize("vekt_bench_y", out), 0);
  std::fclose(out);
  ::unsetenv("VEKT_BENCH_SUMMARY");

  const std::string printed = ReadAll(own);
  EXPECT_NE(printed.find("Goals (vekt_bench_x):"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << "no colour codes";
  const std::string lines = ReadAll(shared);
  std::istringstream in(lines);
  std::vector<std::string> got;
  for (std::string l; std::getline(in, l);) got.push_back(l);
  // Three figures from the first set and one from the second.
  ASSERT_EQ(got.size(), 4u) << lines;
  EXPECT_TRUE(got[0].starts_with("vekt_bench_x")) << got[0];
  EXPECT_TRUE(got[0].ends_with(" 1.5  <= 2        met")) << got[0];
  EXPECT_TRUE(got[1].ends_with(" 0.25  >= 0.3      MISSED")) << got[1];
  EXPECT_TRUE(got[2].ends_with(" 47  <= 48       met")) << got[2];
  EXPECT_TRUE(got[3].starts_with("vekt_bench_y")) << got[3];
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vekt::bench
