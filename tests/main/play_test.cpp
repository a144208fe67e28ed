// `vekt play` from outside: a whole match from the lobby to the summary and back, on a small room,
// with the account in the backend's database; a second run over the same data directory finds the
// same account with more coins.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/child_process.h"

namespace vekt {
namespace {

struct Account {
  int count = 0;  // accounts in the database
  long long coins = -1;
};

Account ReadAccount(const std::filesystem::path& db) {
  Account a;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return a;
  }
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(handle,
                         "SELECT COUNT(*), MAX(b.\"basicCurrency\") FROM accounts a JOIN balances b ON "
                         "b.account_id = a.\"id\"",
                         -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    a.count = sqlite3_column_int(q, 0);
    a.coins = sqlite3_column_int64(q, 1);
  }
  sqlite3_finalize(q);
  sqlite3_close(handle);
  return a;
}

struct Played {
  int code = -1;
  std::string out;
};

Played Play(const std::filesystem::path& data, int seed) {
  test::ChildProcess child({"/bin/sh", "-c",
                            std::string(VEKT_PROGRAM) +
                                " play --quiet --room-size 4 --time-limit 900 --seed " +
                                std::to_string(seed) + " --data " + data.string() + " 2>/dev/null"});
  Played p;
  p.code = test::ChildProcess::ExitCode(child.Wait(40));
  p.out = child.output();
  return p;
}

TEST(Play, AWholeMatchEndsWithAWinnerAPlacementAndCoinsThatGrowFromRunToRun) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("vekt-play-" + std::to_string(::getpid()));
  fs::remove_all(data);

  const Played first = Play(data, 3);
  ASSERT_EQ(first.code, 0) << first.out;
  EXPECT_TRUE(std::regex_search(first.out, std::regex(R"(\S.* WON THIS ROUND!)"))) << first.out;
  EXPECT_TRUE(std::regex_search(first.out, std::regex(R"(placement: \d+/\d+)"))) << first.out;
  EXPECT_NE(first.out.find("summary: +"), std::string::npos) << first.out;
  const Account one = ReadAccount(data / "backend.sqlite3");
  ASSERT_EQ(one.count, 1);
  EXPECT_GT(one.coins, 0);

  const Played second = Play(data, 4);
  ASSERT_EQ(second.code, 0) << second.out;
  const Account two = ReadAccount(data / "backend.sqlite3");
  EXPECT_EQ(two.count, 1) << "the same account";
  EXPECT_GT(two.coins, one.coins);
  fs::remove_all(data);
}

// A team mode on its map: bots fill both teams, and the match ends with a team named the winner.
void PlayTeamMode(const std::string& mode, int seed) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("vekt-play-" + mode + "-" + std::to_string(::getpid()));
  fs::remove_all(data);
  test::ChildProcess child({"/bin/sh", "-c",
                            std::string(VEKT_PROGRAM) + " play --quiet --local --mode " + mode +
                                " --room-size 6 --time-limit 1800 --seed " + std::to_string(seed) +
                                " --data " + data.string() + " 2>/dev/null"});
  // A loaded machine runs these few seconds of work much slower: the deadline leaves room for it.
  const int code = test::ChildProcess::ExitCode(child.Wait(100));
  const std::string out = child.output();
  ASSERT_EQ(code, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"((DELTA|RECON) WON THIS ROUND!)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(teams: Delta \d+ : \d+ Recon)"))) << out;
  // Bots of both teams took part: kills by more than one name.
  std::set<std::string> killers;
  const std::regex kill(R"(kill: (\S+) \[)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kill); it != std::sregex_iterator(); ++it)
    killers.insert((*it)[1]);
  EXPECT_GE(killers.size(), 2u) << out;
  fs::remove_all(data);
}

TEST(Play, ATeamDeathMatchEndsWithAWinningTeam) {
  PlayTeamMode("TDM", 3);
}

TEST(Play, AnEliminationMatchEndsWithTheLastRoundsWinner) {
  PlayTeamMode("ELIM", 3);
}

}  // namespace
}  // namespace vekt
