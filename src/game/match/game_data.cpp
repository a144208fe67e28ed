/*
 * Loads the game's settings from JSON, checks them and serves them to the rest of the game. Parse
 * takes text and LoadFile a content file; both end in ParseDocument, which binds the fields into a
 * fresh kz_GameData, checks entries against each other and against the world's scenes and
 * templates, and hands the result over only without errors. Of loads the settings at first use and
 * keeps them as a service of the world, so later calls share one object, which Mutable opens for
 * changes.
 */
#include "game/match/game_data.h"

#include <filesystem>
#include <functional>
#include <set>
#include <type_traits>

#include "platform/content.h"
#include "platform/json.h"
#include "platform/json_binder.h"

namespace vekt {

namespace {

// Enumerations are written by member name; the game modes' own wording names a mode.
}  // namespace

// Reads an enumeration by member name. On an unknown name `out` keeps its old value and an error
// is recorded, which makes ParseDocument refuse the document. This has to stand above the Bind
// functions, because C++ wants a specialization declared before the first use that would
// instantiate the template.
template <class E>
struct JsonBind<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void Read(const Json& v, E& out, JsonBinding& b, const std::string& at) {
    if (!v.is_string()) return b.Error(at, "expected a name");
    if (auto e = EnumFromName<E>(v.get<std::string>()))
      out = *e;
    else
      b.Error(at, std::string(std::is_same_v<E, GameMode> ? "unknown mode" : "unknown value") + " \"" +
                      v.get<std::string>() + "\"");
  }
};

namespace {

using Fields = JsonObjectBinder;

void BindMode(Fields& f, GameModesEnabled& m) {
  f.Field("ModeName", m.ModeName)
      .Field("gameMode", m.gameMode)
      .Field("isEnabled", m.isEnabled)
      .Field("AutoTeamSelection", m.AutoTeamSelection)
      .Field("RequiredPlayersToStart", m.RequiredPlayersToStart)
      .Field("GameGoalsOptions", m.GameGoalsOptions)
      .Field("GoalName", m.GoalName)
      .Field("onRoundStartedSpawn", m.onRoundStartedSpawn)
      .Field("onPlayerDie", m.onPlayerDie);
}

void BindScene(Fields& f, SceneInfo& s) {
  f.Field("ShowName", s.ShowName)
      .Field("PlayebleModes", s.PlayebleModes)
      .Field("RealSceneName", s.RealSceneName)
      .Field("Preview", s.Preview)
      .Field("MaxRadius", s.MaxRadius);
}

void BindGun(Fields& f, kz_GunInfo& g) {
  f.Field("Name", g.Name)
      .Field("Type", g.Type)
      .Field("Damage", g.Damage)
      .Field("FireRate", g.FireRate)
      .Field("ReloadTime", g.ReloadTime)
      .Field("Range", g.Range)
      .Field("Accuracy", g.Accuracy)
      .Field("Weight", g.Weight)
      .Field("Price", g.Price)
      .Field("PickUpPrefab", g.PickUpPrefab)
      .Field("GunIcon", g.GunIcon)
      .Field("ExplosionRadius", g.ExplosionRadius)
      .Field("FuseTime", g.FuseTime);
}

// The name is the file name without its extension: "Island" is looked up as scenes/Island.json.
// Whether case matters is up to the file system.
bool SceneExists(const World& world, const std::string& scene) {
  return std::filesystem::exists(world.contentDir() / "scenes" / (scene + ".json"));
}

// Fills a local `d` and moves it to `out` as the last step, so a failed parse leaves `out` as it
// was. Problems are collected in `r` instead of ending the work at the first one, so one run
// reports them together; only a document that is not an object is refused at once.
bool ParseDocument(const Json& doc, const World& world, const std::string& file, kz_GameData& out,
                   std::vector<std::string>& errors, std::vector<std::string>* warnings) {
  kz_GameData d;
  JsonBinding r(file, UnknownKeys::Warn);
  std::vector<int32_t> weaponIds;  // the "ID" written on each catalogue entry, -1 when none

  Fields top(r, "");
  // The chain only sets up the fields; the document is read by Apply below. The lambdas capture by
  // reference, so `d`, `r` and `weaponIds` must still be alive then.
  top.Custom("gameModes",
             [&](const Json& v, const std::string& at) { JsonBindObjects(v, d.gameModes, r, at, BindMode); })
      .Custom("AllScenes", [&](const Json& v,
                               const std::string& at) { JsonBindObjects(v, d.AllScenes, r, at, BindScene); })
      .Field("lobbyJoinMethod", d.lobbyJoinMethod)
      .Field("OnDisconnectScene", d.OnDisconnectScene)
      .Field("MainMenuScene", d.MainMenuScene)
      .Field("offlineMode", d.offlineMode)
      .Field("RolePrefix", d.RolePrefix)
      .Field("Team1Name", d.Team1Name)
      .Field("Team2Name", d.Team2Name)
      .Field("Player1", d.Player1)
      .Field("Player2", d.Player2)
      .Field("Alex", d.Alex)
      .Field("Legion", d.Legion)
      .Field("Jazz", d.Jazz)
      .Field("BotTeam1", d.BotTeam1)
      .Field("BotTeam2", d.BotTeam2)
      .Custom("AllWeapons",
              [&](const Json& v, const std::string& at) {
                if (!v.is_array()) return r.Error(at, "expected a list");
                // Both lists get their full length before the loop, because the binder takes
                // references to their elements and growing a vector could move them.
                d.AllWeapons.assign(v.size(), kz_GunInfo{});
                weaponIds.assign(v.size(), -1);
                for (size_t i = 0; i < v.size(); ++i) {
                  Fields f(r, JsonIndex(at, i));
                  BindGun(f, d.AllWeapons[i]);
                  // An entry may carry its identifier; it must then be its place in the list.
                  f.Field("ID", weaponIds[i]).Apply(v[i]);
                }
              })
      .Field("CanFireWhileRunning", d.CanFireWhileRunning)
      .Field("AutoWeaponFire", d.AutoWeaponFire)
      .Field("BulletTracer", d.BulletTracer)
      .Field("HealthRegeneration", d.HealthRegeneration)
      .Field("SpawnProtectedTime", d.SpawnProtectedTime)
      .Field("DropGunOnDeath", d.DropGunOnDeath)
      .Field("killCameraType", d.killCameraType)
      .Field("PlayerRespawnTime", d.PlayerRespawnTime)
      .Field("ArriveKitsCauseDamage", d.ArriveKitsCauseDamage)
      .Field("useCountDownOnStart", d.useCountDownOnStart)
      .Field("CountDownTime", d.CountDownTime)
      .Custom("ScoreReward",
              [&](const Json& v, const std::string& at) {
                Fields f(r, at);
                f.Field("ScorePerKill", d.ScoreReward.ScorePerKill)
                    .Field("ScorePerHeadShot", d.ScoreReward.ScorePerHeadShot)
                    .Field("ScoreForWinMatch", d.ScoreReward.ScoreForWinMatch)
                    .Field("ScorePerTimePlayed", d.ScoreReward.ScorePerTimePlayed)
                    .Apply(v);
              })
      .Custom("layers", [&](const Json& v, const std::string& at) {
        if (!v.is_object()) return r.Error(at, "expected an object of layer names and numbers");
        for (auto it = v.begin(); it != v.end(); ++it) {
          LayerName l{0, it.key()};
          JsonBindValue(it.value(), l.index, r, JsonEntry(at, it.key()));
          d.layers.push_back(l);
        }
      });
  if (!doc.is_object()) {
    errors.push_back(file + ": expected an object of settings");
    return false;
  }
  top.Apply(doc);

  // Checks across entries ---------------------------------------------------------------------
  std::set<GameMode> modes;
  for (size_t i = 0; i < d.gameModes.size(); ++i) {
    std::string at = "gameModes[" + std::to_string(i) + "]";
    // `second` is false when the mode is already in the set. Modes must be unique because
    // GetModeInfo stops at the first match, so a later entry would never be found.
    if (!modes.insert(d.gameModes[i].gameMode).second)
      r.Error(at + ".gameMode", EnumName(d.gameModes[i].gameMode) + " is listed twice");
    if (d.gameModes[i].RequiredPlayersToStart < 1)
      r.Error(at + ".RequiredPlayersToStart", "must be at least 1");
  }
  for (size_t i = 0; i < d.AllScenes.size(); ++i) {
    const SceneInfo& s = d.AllScenes[i];
    std::string at = "AllScenes[" + std::to_string(i) + "]";
    if (s.PlayebleModes.empty()) r.Error(at + ".PlayebleModes", "a map needs at least one mode");
    if (s.RealSceneName.empty())
      r.Error(at + ".RealSceneName", "missing");
    else if (!SceneExists(world, s.RealSceneName))
      r.Error(at + ".RealSceneName", "no scene named \"" + s.RealSceneName + "\"");
  }
  struct TemplateField {
    const char* key;
    const std::string& value;
    bool required;
  };
  const TemplateField templates[] = {{"Player1", d.Player1, true},   {"Player2", d.Player2, true},
                                     {"Alex", d.Alex, true},         {"Legion", d.Legion, true},
                                     {"Jazz", d.Jazz, true},         {"BotTeam1", d.BotTeam1, false},
                                     {"BotTeam2", d.BotTeam2, false}};
  // An empty name is an error only for a required template; a name that is given must exist either
  // way.
  for (const TemplateField& t : templates) {
    if (t.value.empty()) {
      if (t.required) r.Error(t.key, "missing character template");
    } else if (!world.HasTemplate(t.value)) {
      r.Error(t.key, "no template named \"" + t.value + "\"");
    }
  }
  if (d.AllWeapons.empty()) r.Error("AllWeapons", "the weapon catalogue is empty");
  for (size_t i = 0; i < d.AllWeapons.size(); ++i) {
    std::string at = "AllWeapons[" + std::to_string(i) + "]";
    if (d.AllWeapons[i].Name.empty()) r.Error(at + ".Name", "missing");
    // An identifier is an index into AllWeapons, so a written ID can only confirm the position: ID
    // 4 on the entry at index 3 is an error.
    if (i < weaponIds.size() && weaponIds[i] != -1 && weaponIds[i] != static_cast<int32_t>(i))
      r.Error(at + ".ID", "weapon id " + std::to_string(weaponIds[i]) + " is out of place (entry " +
                              std::to_string(i) + ")");
    if (!d.AllWeapons[i].PickUpPrefab.empty() && !world.HasTemplate(d.AllWeapons[i].PickUpPrefab))
      r.Error(at + ".PickUpPrefab", "no template named \"" + d.AllWeapons[i].PickUpPrefab + "\"");
  }
  // GetWeapon answers an id beyond the end with the first weapon, so a catalogue too short for the
  // starting gun is refused here. Ids begin at 0, so the size must be greater than the id.
  if (static_cast<int32_t>(d.AllWeapons.size()) <= kz_GameData::kStartingGunID)
    r.Error("AllWeapons", "weapon id " + std::to_string(kz_GameData::kStartingGunID) +
                              " (the starting gun) is out of range: the catalogue has " +
                              std::to_string(d.AllWeapons.size()) + " entries");
  // A layer number may have one name: with two names on 9, the first passes and the second is
  // reported. Numbers outside 8 to 31 never enter the set, so they give one error each.
  std::set<int32_t> layerIndexes;
  for (const LayerName& l : d.layers) {
    if (l.index < 8 || l.index > 31)
      r.Error("layers." + l.name, "layer " + std::to_string(l.index) + " is not a free layer (8 to 31)");
    else if (!layerIndexes.insert(l.index).second)
      r.Error("layers." + l.name, "layer " + std::to_string(l.index) + " is named twice");
  }

  // Warnings go out before the error check, so the caller gets them for a refused document too.
  if (warnings) warnings->insert(warnings->end(), r.warnings().begin(), r.warnings().end());
  if (!r.ok()) {
    errors.insert(errors.end(), r.errors().begin(), r.errors().end());
    return false;
  }
  out = std::move(d);
  return true;
}

}  // namespace

bool kz_GameData::Parse(std::string_view text, const World& world, const std::string& file, kz_GameData& out,
                        std::vector<std::string>& errors, std::vector<std::string>* warnings) {
  Json doc;
  std::string error;
  if (!ParseJson(text, doc, error)) {
    errors.push_back(file + ": " + error);
    return false;
  }
  return ParseDocument(doc, world, file, out, errors, warnings);
}

bool kz_GameData::LoadFile(const World& world, const std::string& relative, kz_GameData& out,
                           std::vector<std::string>& errors, std::vector<std::string>* warnings) {
  Json doc;
  std::string error;
  if (!ContentRegistry::ReadFile(world, relative, doc, error)) {
    errors.push_back(error);
    return false;
  }
  return ParseDocument(doc, world, relative, out, errors, warnings);
}

// Reads the file once per world. When it cannot be used, the errors are logged and a default-built
// object is stored instead, so callers still get a reference and the file is not tried again.
const kz_GameData& kz_GameData::Of(World& world) {
  if (auto* d = world.GetService<kz_GameData>()) return *d;
  kz_GameData loaded;
  std::vector<std::string> errors, warnings;
  const bool usable = LoadFile(world, kFile, loaded, errors, &warnings);
  for (auto& w : warnings) world.log().Warning(w);
  if (usable) {
    loaded.fromContent = true;
  } else {
    for (auto& e : errors) world.log().Error(e);
    loaded = kz_GameData{};
  }
  return world.EmplaceService<kz_GameData>(std::move(loaded));
}

kz_GameData& kz_GameData::Mutable(World& world) {
  // Makes sure the service exists, so that the pointer below is not null.
  Of(world);
  return *world.GetService<kz_GameData>();
}

// An id out of range, such as the -1 of GetWeaponID, gets the first weapon instead of failing. The
// catalogue must not be empty, because front() on an empty vector is undefined.
const kz_GunInfo& kz_GameData::GetWeapon(int32_t id) const {
  if (id < 0 || id >= static_cast<int32_t>(AllWeapons.size())) return AllWeapons.front();
  return AllWeapons[static_cast<size_t>(id)];
}

// The comparison is exact, and the first entry wins when two share a name. Test for -1 before
// passing the result to GetWeapon.
int32_t kz_GameData::GetWeaponID(std::string_view name) const {
  for (size_t i = 0; i < AllWeapons.size(); ++i)
    if (AllWeapons[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

// The pointer leads into gameModes, so changing that list through Mutable can invalidate it. It is
// null when the mode is not listed.
const GameModesEnabled* kz_GameData::GetModeInfo(GameMode mode) const {
  for (const auto& m : gameModes)
    if (m.gameMode == mode) return &m;
  return nullptr;
}

// Matches the scene's file name, not its ShowName; null when no entry has it.
const SceneInfo* kz_GameData::GetSceneInfo(std::string_view scene) const {
  for (const auto& s : AllScenes)
    if (s.RealSceneName == scene) return &s;
  return nullptr;
}

}  // namespace vekt
