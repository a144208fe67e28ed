// The report counted from a replay, and the page that shows it: figures per participant, placement
// by the order of deaths, and names that stay text whatever they hold.
#include <gtest/gtest.h>

#include <string>

#include "game/replay/replay_format.h"
#include "game/replay/replay_page.h"
#include "game/replay/replay_report.h"
#include "platform/json.h"

namespace vekt {
namespace {

ReplayEvent Event(double t, const char* kind, std::string who, std::string by = {}, int n = 0,
                  std::string weapon = "AK", bool head = false) {
  ReplayEvent e;
  e.t = t;
  e.kind = kind;
  e.who = std::move(who);
  e.by = std::move(by);
  e.n = n;
  e.weapon = std::move(weapon);
  e.head = head;
  return e;
}

// Three participants: B kills C with a headshot, A walks off a cliff, B is left standing.
Replay SmallMatch() {
  Replay r;
  r.header.map = "Island";
  r.header.viewer = "A";
  r.participants = {{"A", false, "All"}, {"B", true, "None"}, {"C", true, "None"}};
  for (int k = 0; k <= 10; ++k) {
    ReplaySample s;
    s.t = k;
    // A walks 3 m a second, then is thrown 500 m (not a walk); B stands; C runs 1 m a second.
    s.states.push_back({0, {k < 5 ? 3.0f * k : 500.0f + 3.0f * k, 0, 0}, 0, 100, k < 8, 0, 1});
    s.states.push_back({1, {0, 0, 50}, 0, 100, true, 0, 1});
    s.states.push_back({2, {0, 0, static_cast<float>(k)}, 0, k < 6 ? 100.0f : 0.0f, k < 6, 0, 1});
    r.samples.push_back(s);
  }
  r.events = {Event(2, "hit", "C", "B", 40),
              Event(4, "hit", "C", "B", 60, "AK", true),
              Event(4, "hit", "B", "C", 25, "M4"),
              Event(6, "death", "C", "B", 0, "AK", true),
              Event(8, "hit", "A", "A", 120, "FallDamage"),
              Event(8, "death", "A", "A", 0, "FallDamage"),
              Event(9, "loot", "B", "", 0, "M4")};
  ReplayEvent end;
  end.t = 10;
  end.kind = "end";
  end.complete = true;
  r.events.push_back(end);
  r.complete = true;
  return r;
}

TEST(ReplayReport, CountsKillsDamagePlacementDistanceAndWhoKilledWhom) {
  const MatchReport r = BuildReplayReport(SmallMatch());
  ASSERT_EQ(r.participants.size(), 3u);
  const ParticipantReport &a = r.participants[0], &b = r.participants[1], &c = r.participants[2];
  EXPECT_EQ(b.kills, 1);
  EXPECT_EQ(b.headshotKills, 1);
  EXPECT_EQ(b.damageDealt, 100);
  EXPECT_EQ(b.damageTaken, 25);
  EXPECT_EQ(b.weapons.at("AK").hits, 2);
  EXPECT_EQ(b.weapons.at("AK").headshots, 1);
  EXPECT_EQ(b.weapons.at("AK").kills, 1);
  EXPECT_EQ(c.weapons.at("M4").damage, 25);
  EXPECT_EQ(a.kills, 0) << "a fall is no kill";
  EXPECT_EQ(a.damageDealt, 0) << "nor damage dealt to anyone";
  EXPECT_EQ(a.damageTaken, 120);
  EXPECT_EQ(a.deaths, 1);
  EXPECT_EQ(b.loot, (std::vector<std::string>{"M4"}));
  // Placement: C died first of three, A second, B was left.
  EXPECT_EQ(c.placement, 3);
  EXPECT_EQ(a.placement, 2);
  EXPECT_EQ(b.placement, 1);
  EXPECT_DOUBLE_EQ(c.timeAlive, 6);
  EXPECT_DOUBLE_EQ(b.timeAlive, 10);
  EXPECT_DOUBLE_EQ(a.distance, 12 + 6) << "4 × 3 m, the throw left out, 2 × 3 m";
  EXPECT_DOUBLE_EQ(c.distance, 5);
  EXPECT_EQ(r.killsMatrix.size(), 1u);
  EXPECT_EQ(r.killsMatrix.at("B").at("C"), 1);

  const Json j = Json::parse(ReplayReportJson(r));
  EXPECT_EQ(j["participants"][1]["kills"], 1);
  EXPECT_EQ(j["killsMatrix"]["B"]["C"], 1);
  const std::string text = FormatReplaySummary(SmallMatch());
  EXPECT_NE(text.find("3 participants"), std::string::npos) << text;
}

TEST(ReplayPage, IsOnePageWithItsDataInsideAndNamesKeptAsText) {
  Replay r = SmallMatch();
  const std::string nasty = "</script><script>alert(1)</script><b>";
  r.participants[2].name = nasty;
  ReplayEvent kill = Event(6, "kill", nasty, "B");
  kill.text = "B [AK] " + nasty;
  r.events.push_back(kill);
  const std::string html = ReplayPageHtml(r);

  // Nothing is fetched: no address, no outside script or style.
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_EQ(html.find("src="), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  // The name cannot end the data block: the page has exactly its own two scripts.
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  size_t scripts = 0;
  for (size_t at = html.find("</script>"); at != std::string::npos; at = html.find("</script>", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
  // The data block reads back as the replay's, the name whole.
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const size_t from = html.find(open) + open.size();
  const Json data = Json::parse(html.substr(from, html.find("</script>", from) - from));
  EXPECT_EQ(data["who"][2]["n"], nasty);
  EXPECT_EQ(data["s"].size(), 11u);
  EXPECT_EQ(data["report"]["participants"][1]["kills"], 1);
}

}  // namespace
}  // namespace vekt
