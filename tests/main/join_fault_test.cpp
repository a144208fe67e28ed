// `vekt join` when a client vanishes: four clients with a relay and a backend; the master is killed
// mid-match (no goodbye). These run alone (they are the heaviest of the suite: five processes, four
// of them game clients at ten times the wall clock's pace).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "join_rig.h"

namespace vekt::test {
namespace {

// One moment of the match at which the master dies, told by a piece of its progress line; the length
// of the match its room plays, and the relay's peer timeout (wall-clock seconds, ten times as much
// game time).
struct Moment {
  const char* name;
  const char* marker;
  const char* matchTime;
  const char* peerTimeout;
  bool zoneMovesOn;  // a stage later than the master's last comes after the kill
};

// The zone stage of the last progress line in `out`; -1 without one.
int LastZoneStage(const std::string& out) {
  static const std::regex stage(R"(zone stage (\d+)/)");
  int last = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), stage); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1].str());
  return last;
}

void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.name;
}

class JoinMasterKilled : public ::testing::TestWithParam<Moment> {};

// Four clients; the master is killed (no goodbye) when its progress line shows the moment's marker.
// The relay names a new master once the connection is lost, and the match ends on the other three
// with one winner they agree on.
TEST_P(JoinMasterKilled, MatchEndsWithOneWinner) {
  const Moment& moment = GetParam();
  TempData data;
  Servers servers(data.dir, {"--peer-timeout", moment.peerTimeout});
  ASSERT_FALSE(servers.relayAddress.empty()) << servers.relay.output();
  ASSERT_FALSE(servers.backendUrl.empty()) << servers.backend.output();
  const std::vector<std::string> room{"--players",    "4",    "--room-size",      "8",
                                      "--wait",       "300",  "--match-time",     moment.matchTime,
                                      "--time-limit", "1500", "--progress-every", "2"};
  ChildProcess master(JoinArgs(servers, data.dir, "Alpha", 1, room));
  ASSERT_TRUE(master.WaitFor(
      [](const std::string& out) { return out.find("waiting in room") != std::string::npos; }, 30))
      << master.output();
  std::vector<std::unique_ptr<ChildProcess>> others;
  for (const auto& [name, seed] : {std::pair{"Bravo", 2}, {"Charlie", 3}, {"Echo", 4}})
    others.push_back(std::make_unique<ChildProcess>(JoinArgs(servers, data.dir, name, seed, room)));
  ASSERT_TRUE(master.WaitFor(
      [&](const std::string& out) { return out.find(moment.marker) != std::string::npos; }, 60))
      << master.output();
  master.Signal(SIGKILL);
  const int stageAtKill = LastZoneStage(master.output());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  std::vector<std::string> winners;
  for (auto& join : others) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const int code = ChildProcess::ExitCode(join->Wait(std::max(1.0, left)));
    const std::string out = join->output();
    ASSERT_EQ(code, 0) << out;
    winners.push_back(Capture(out, R"((\S.*) WON THIS ROUND!)"));
    if (moment.zoneMovesOn) {
      EXPECT_GT(LastZoneStage(out), stageAtKill) << out;
    }
  }
  EXPECT_FALSE(winners[0].empty()) << others[0]->output();
  EXPECT_EQ(winners[0], winners[1]);
  EXPECT_EQ(winners[0], winners[2]);
  EXPECT_NE(servers.relay.output().find("the master client is now actor"), std::string::npos)
      << servers.relay.output();
}

// The flight, the zone's rest (the master holds its zone for the stage's wait), the zone's move, and
// the last minute of the clock (a shorter match, so that the clock ends it; the relay gives up on the
// master within 60 s of game time, so that the others still play when the new one is named, in the
// last half minute).
INSTANTIATE_TEST_SUITE_P(Moments, JoinMasterKilled,
                         ::testing::Values(Moment{"DuringTheFlight", "| airplane", "400", "10", true},
                                           Moment{"WhileTheZoneRests", "waiting, target", "400", "10", true},
                                           Moment{"WhileTheZoneMoves", " moving, target", "400", "10", true},
                                           Moment{"NearTheEndOfTime", "| clock 00:5", "120", "6", false}),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vekt::test
