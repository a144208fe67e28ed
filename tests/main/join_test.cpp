// `vekt join` from outside: three client processes with one `vekt relay` and one `vekt backend` play
// one match together (the first one creates the room and is its master, the room waits for all
// three), and all of them see the same winner; a client that cannot sign in or is given a bad
// address says so and fails. The relay and the clients run ten times as fast as the wall clock; one of
// the three plays over a laggy, lossy link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "join_rig.h"
#include "support/child_process.h"

namespace vekt::test {
namespace {

TEST(Join, ThreeClientProcessesPlayOneMatchAndAgreeOnTheWinner) {
  TempData data;
  Servers servers(data.dir);
  ASSERT_FALSE(servers.relayAddress.empty()) << servers.relay.output();
  ASSERT_FALSE(servers.backendUrl.empty()) << servers.backend.output();

  // The room's clock (the relay's) ends the match at the latest after 300 s of game time.
  const std::vector<std::string> room{"--players",    "3",   "--room-size",  "8",   "--wait", "300",
                                      "--match-time", "300", "--time-limit", "1500"};
  // The first one creates the room and waits in it; the other two find it by their quick match.
  std::vector<std::unique_ptr<ChildProcess>> joins;
  joins.push_back(std::make_unique<ChildProcess>(JoinArgs(servers, data.dir, "Alpha", 1, room)));
  ASSERT_TRUE(joins[0]->WaitFor(
      [](const std::string& out) { return out.find("waiting in room") != std::string::npos; }, 30))
      << joins[0]->output();
  EXPECT_NE(joins[0]->output().find("(master)"), std::string::npos) << joins[0]->output();
  // Bravo's network is bad on purpose: 10 ms of wall time (0.1 s of game time) each way, give or take
  // 5, and 5 % of the streams lost.
  std::vector<std::string> laggy = room;
  laggy.insert(laggy.end(), {"--fake-lag", "10\u00b15", "--fake-loss", "5"});
  joins.push_back(std::make_unique<ChildProcess>(JoinArgs(servers, data.dir, "Bravo", 2, laggy)));
  joins.push_back(std::make_unique<ChildProcess>(JoinArgs(servers, data.dir, "Charlie", 3, room)));

  // One deadline for the match on all three.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(80);
  std::vector<std::string> winners;
  for (auto& join : joins) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const int code = ChildProcess::ExitCode(join->Wait(std::max(1.0, left)));
    const std::string out = join->output();
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("8 places, 3 players"), std::string::npos) << "all three in the room at the start\n"
                                                                  << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(placement: \S+)"))) << out;
    EXPECT_NE(out.find("back in the lobby"), std::string::npos) << out;
    winners.push_back(Capture(out, R"((\S.*) WON THIS ROUND!)"));
    EXPECT_FALSE(winners.back().empty()) << out;
  }
  EXPECT_EQ(winners[0], winners[1]);
  EXPECT_EQ(winners[0], winners[2]);
}

TEST(Join, AStoredTokenTheBackendRefusesIsForgottenAndTheClientSignsInAgain) {
  TempData data;
  Servers servers(data.dir);
  ASSERT_FALSE(servers.relayAddress.empty()) << servers.relay.output();
  // A client that signed in to another backend before: its name is remembered, its token unknown here.
  fs::create_directories(data.dir / "Echo");
  std::ofstream(data.dir / "Echo" / "prefs.json")
      << R"({"vekt.game.rememberme": {"string": "Echo"}, ":auth_token:": {"string": "from-another-backend"}})";
  ChildProcess join(JoinArgs(servers, data.dir, "Echo", 5,
                             {"--room-size", "2", "--match-time", "30", "--time-limit", "600"}));
  const int code = ChildProcess::ExitCode(join.Wait(60));
  const std::string out = join.output();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("signed out by the backend"), std::string::npos) << out;
  EXPECT_NE(out.find("signed in as Echo"), std::string::npos) << out;
  EXPECT_NE(out.find("back in the lobby"), std::string::npos) << out;
}

TEST(Join, FailsWithAClearMessage) {
  TempData data;
  Servers servers(data.dir);
  ASSERT_FALSE(servers.relayAddress.empty()) << servers.relay.output();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      // Nothing answers on port 1: the sign-in fails, and the lobby signs out.
      {{VEKT_PROGRAM, "join", "--relay", servers.relayAddress, "--backend", "http://127.0.0.1:1", "--data",
        (data.dir / "nobackend").string(), "--time-scale", kTimeScale},
       1,
       "the backend sign-in failed"},
      {{VEKT_PROGRAM, "join", "--relay", "127.0.0.1", "--backend", servers.backendUrl}, 2, "takes HOST:PORT"},
      {{VEKT_PROGRAM, "join", "--relay", servers.relayAddress, "--backend", "ftp://127.0.0.1:1"},
       2,
       "http:// or https://"},
      {{VEKT_PROGRAM, "join", "--backend", servers.backendUrl}, 2, "--relay is required"},
      {{VEKT_PROGRAM, "join", "--relay", servers.relayAddress, "--backend", servers.backendUrl, "--fake-lag",
        "100+-"},
       2,
       "expected MS or MS\u00b1JITTER"},
      {{VEKT_PROGRAM, "join", "--relay", servers.relayAddress, "--backend", servers.backendUrl, "--fake-loss",
        "150"},
       2,
       "expected a percentage from 0 to 100"},
  };
  for (const Case& c : cases) {
    ChildProcess join(c.args);
    const int code = ChildProcess::ExitCode(join.Wait(30));
    EXPECT_EQ(code, c.code) << join.output();
    EXPECT_NE(join.output().find(c.says), std::string::npos) << join.output();
  }
}

}  // namespace
}  // namespace vekt::test
