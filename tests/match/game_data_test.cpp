/*
 * Tests how the game's settings are read from JSON, checked and handed out. The shipped file must
 * load and hold the weapons, modes, maps, characters and layer the game looks up. To prove the
 * checks, other tests take that shipped document, change one thing and parse it under the made-up
 * name game/t.json, expecting a message that names the file and the entry. The last test goes
 * through a World's own lookup, where a broken file leads to defaults and a log line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "game/match/game_data.h"
#include "platform/json.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Ends each message with a newline, so a caller can search the result for one message or compare
// the whole text, as the misspelt key test does.
std::string Errors(const std::vector<std::string>& errors) {
  std::string all;
  for (auto& e : errors) all += e + "\n";
  return all;
}

// Parses the file directly and not through kz_GameData, which gives the tests a plain document
// they can edit before the checks see it.
Json ShippedSettings(const World& w) {
  std::ifstream in(w.contentDir() / kz_GameData::kFile);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(GameData, ShippedSettingsLoadAndCoverTheGame) {
  auto w = test::MakeWorld();
  kz_GameData d;
  std::vector<std::string> errors;
  ASSERT_TRUE(kz_GameData::LoadFile(*w, kz_GameData::kFile, d, errors)) << Errors(errors);

  // The starting gun has id 22 and ids are positions in this list, so 23 entries (0 to 22) are the
  // least that can hold it.
  ASSERT_GE(d.AllWeapons.size(), 23u);
  std::set<GunType> types;
  for (auto& g : d.AllWeapons) types.insert(g.Type);
  EXPECT_EQ(types.size(), 8u) << "every gun type has a gun";
  EXPECT_EQ(d.GetWeapon(kz_GameData::kStartingGunID).Type, GunType::Knife);
  EXPECT_GT(d.GetWeaponID("Molotov"), 0);
  EXPECT_EQ(d.GetWeaponID("No such gun"), -1);
  // Ids just outside either end fall back to the first weapon. Comparing addresses shows that the
  // list's own entry comes back, not a copy with equal values.
  EXPECT_EQ(&d.GetWeapon(-1), &d.AllWeapons[0]);
  EXPECT_EQ(&d.GetWeapon(static_cast<int32_t>(d.AllWeapons.size())), &d.AllWeapons[0]);

  const GameModesEnabled* ffa = d.GetModeInfo(GameMode::FFA);
  ASSERT_NE(ffa, nullptr);
  EXPECT_FALSE(ffa->GameGoalsOptions.empty());
  ASSERT_NE(d.GetSceneInfo("Island"), nullptr);
  EXPECT_EQ(d.GetSceneInfo("Island")->PlayebleModes.front(), GameMode::FFA);
  ASSERT_NE(d.GetSceneInfo("Arena"), nullptr);
  EXPECT_EQ(d.ScoreReward.ScorePerKill, 50);
  for (const char* name : {"Player1", "Player2", "Alex", "Legion", "Jazz"})
    EXPECT_TRUE(w->HasTemplate(name)) << name;
  bool player = false;
  for (auto& l : d.layers) player = player || l.name == "Player";
  EXPECT_TRUE(player);
}

TEST(GameData, BadEntriesFailWithTheFileAndEntryNamed) {
  auto w = test::MakeWorld();
  const Json shipped = ShippedSettings(*w);
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"unknown mode in the mode list", [](Json& j) { j["gameModes"][1]["gameMode"] = "XYZ"; },
       "game/t.json: gameModes[1].gameMode: unknown mode \"XYZ\""},
      {"unknown mode of a map", [](Json& j) { j["AllScenes"][0]["PlayebleModes"][0] = "BR"; },
       "game/t.json: AllScenes[0].PlayebleModes[0]: unknown mode \"BR\""},
      {"missing character template", [](Json& j) { j["Legion"] = "Nobody"; },
       "game/t.json: Legion: no template named \"Nobody\""},
      {"character left out", [](Json& j) { j.erase("Jazz"); },
       "game/t.json: Jazz: missing character template"},
      {"starting gun out of range",
       [](Json& j) {
         // Keeps ids 0 to 19, so the starting gun's id 22 no longer has an entry.
         Json& list = j["AllWeapons"];
         list.erase(list.begin() + 20, list.end());
       },
       "game/t.json: AllWeapons: weapon id 22 (the starting gun) is out of range"},
      {"weapon id out of place", [](Json& j) { j["AllWeapons"][3]["ID"] = 30; },
       "game/t.json: AllWeapons[3].ID: weapon id 30 is out of place"},
      {"unknown gun type", [](Json& j) { j["AllWeapons"][2]["Type"] = "Laser"; },
       "game/t.json: AllWeapons[2].Type: unknown value \"Laser\""},
      {"map scene that does not exist", [](Json& j) { j["AllScenes"][1]["RealSceneName"] = "Moon"; },
       "game/t.json: AllScenes[1].RealSceneName: no scene named \"Moon\""},
      {"wrong value type", [](Json& j) { j["SpawnProtectedTime"] = "five"; },
       "game/t.json: SpawnProtectedTime: expected a whole number"},
      {"number too big for its field", [](Json& j) { j["CountDownTime"] = 4294967296; },
       "game/t.json: CountDownTime: 4294967296 is out of range (-2147483648 to 2147483647)"},
      {"mode listed twice", [](Json& j) { j["gameModes"][2]["gameMode"] = "FFA"; },
       "game/t.json: gameModes[2].gameMode: FFA is listed twice"},
      {"layer outside the free ones", [](Json& j) { j["layers"]["Player"] = 3; },
       "game/t.json: layers.Player: layer 3 is not a free layer"},
  };
  for (const Case& c : cases) {
    Json doc = shipped;
    c.change(doc);
    kz_GameData d;
    // A marker value: if a failed parse wrote its partial result into d, this text would be
    // replaced.
    d.RolePrefix = "untouched";
    std::vector<std::string> errors;
    EXPECT_FALSE(kz_GameData::Parse(doc.dump(), *w, "game/t.json", d, errors)) << c.what;
    // Searches for the message instead of comparing the whole text, so a change that raises
    // further errors still passes.
    EXPECT_NE(Errors(errors).find(c.error), std::string::npos) << c.what << "\n" << Errors(errors);
    EXPECT_EQ(d.RolePrefix, "untouched") << "a failed read leaves the target alone: " << c.what;
  }

  std::vector<std::string> errors;
  kz_GameData d;
  EXPECT_FALSE(kz_GameData::Parse("{\"gameModes\": [", *w, "game/t.json", d, errors));
  EXPECT_NE(Errors(errors).find("game/t.json: not valid JSON"), std::string::npos);

  // A key given twice is refused rather than read as whichever came last.
  errors.clear();
  std::string twice = shipped.dump();
  // Position 1 is just past the opening brace, so both copies land in the top-level object. The
  // edit is made on text because setting a key twice on a Json object would leave a single entry.
  twice.insert(1, "\"offlineMode\": true, \"offlineMode\": false, ");
  EXPECT_FALSE(kz_GameData::Parse(twice, *w, "game/t.json", d, errors));
  EXPECT_NE(Errors(errors).find("game/t.json: the key \"offlineMode\" appears twice in one object"),
            std::string::npos)
      << Errors(errors);
}

TEST(GameData, AMisspeltKeyIsAWarningAndTheSettingsAreUsed) {
  auto w = test::MakeWorld();
  Json doc = ShippedSettings(*w);
  doc["gameModes"][0]["RequiredPlayers"] = 2;
  kz_GameData d;
  std::vector<std::string> errors, warnings;
  EXPECT_TRUE(kz_GameData::Parse(doc.dump(), *w, "game/t.json", d, errors, &warnings)) << Errors(errors);
  // The exact comparison also shows that the rest of the shipped file raises no warning.
  EXPECT_EQ(Errors(warnings), "game/t.json: gameModes[0].RequiredPlayers: unknown key\n");
}

TEST(GameData, AWorldWithBrokenSettingsRunsOnDefaultsAndSaysWhy) {
  test::TempDir content;
  std::filesystem::create_directories(content.path() / "game");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the World reads it.
  std::ofstream(content.path() / "game" / "game_data.json") << R"({"offlineMode": 3})";
  WorldOptions o;
  o.contentDir = content.path();
  World w(o);
  const kz_GameData& d = kz_GameData::Of(w);
  EXPECT_FALSE(d.fromContent);
  EXPECT_FALSE(d.offlineMode);
  // The defaults still hold one weapon, so the fallback to the first entry has something to
  // return.
  EXPECT_EQ(d.AllWeapons.size(), 1u);
  EXPECT_TRUE(w.log().HasFragment("game/game_data.json: offlineMode: expected true or false"))
      << test::Dump(w.log());
  EXPECT_EQ(&kz_GameData::Of(w), &d) << "read once per World";
}

}  // namespace
}  // namespace vekt
