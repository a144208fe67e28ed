// `vekt join` when a client vanishes: four clients with a relay and a backend; the master is killed
// mid-match (no goodbye). These run alone (they are the heaviest of the suite: five processes, four
// of them game clients at ten times the wall clock's pace).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "join_rig.h"

namespace vekt::test {
namespace {

// Four clients; the master is killed (no goodbye) when its progress line shows `moment`. The relay
// names a new master once the connection is lost, and the match ends on the other three with one
// winner they agree on.
void MasterKilled(const std::string& moment) {
  TempData data;
  Servers servers(data.dir);
  ASSERT_FALSE(servers.relayAddress.empty()) << servers.relay.output();
  ASSERT_FALSE(servers.backendUrl.empty()) << servers.backend.output();
  const std::vector<std::string> room{"--players",    "4",    "--room-size",      "8",
                                      "--wait",       "300",  "--match-time",     "400",
                                      "--time-limit", "1500", "--progress-every", "2"};
  ChildProcess master(JoinArgs(servers, data.dir, "Alpha", 1, room));
  ASSERT_TRUE(master.WaitFor(
      [](const std::string& out) { return out.find("waiting in room") != std::string::npos; }, 30))
      << master.output();
  std::vector<std::unique_ptr<ChildProcess>> others;
  for (const auto& [name, seed] : {std::pair{"Bravo", 2}, {"Charlie", 3}, {"Echo", 4}})
    others.push_back(std::make_unique<ChildProcess>(JoinArgs(servers, data.dir, name, seed, room)));
  ASSERT_TRUE(
      master.WaitFor([&](const std::string& out) { return out.find(moment) != std::string::npos; }, 60))
      << master.output();
  master.Signal(SIGKILL);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  std::vector<std::string> winners;
  for (auto& join : others) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const int code = ChildProcess::ExitCode(join->Wait(std::max(1.0, left)));
    const std::string out = join->output();
    ASSERT_EQ(code, 0) << out;
    winners.push_back(Capture(out, R"((\S.*) WON THIS ROUND!)"));
  }
  EXPECT_EQ(winners[0], winners[1]);
  EXPECT_EQ(winners[0], winners[2]);
  EXPECT_NE(servers.relay.output().find("the master client is now actor"), std::string::npos)
      << servers.relay.output();
}

TEST(JoinMasterKilled, DuringTheFlight) {
  MasterKilled("| airplane");
}

TEST(JoinMasterKilled, WhileTheZoneRests) {
  MasterKilled("waiting, target");
}

}  // namespace
}  // namespace vekt::test
