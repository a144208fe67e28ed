#include "game/match/game_data.h"

#include <filesystem>
#include <functional>
#include <set>
#include <type_traits>

#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

namespace {

// Reads JSON values into settings fields and collects errors that name the file and the entry.
class Reader {
 public:
  Reader(const std::string& file, std::vector<std::string>& errors) : file_(file), errors_(errors) {}

  void Fail(const std::string& where, const std::string& message) {
    errors_.push_back(file_ + ": " + where + ": " + message);
  }

  void Read(const Json& v, const std::string& where, bool& out) {
    if (v.is_boolean())
      out = v.get<bool>();
    else
      Fail(where, "expected true or false");
  }
  void Read(const Json& v, const std::string& where, int32_t& out) {
    if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX)
      out = static_cast<int32_t>(v.get<int64_t>());
    else
      Fail(where, "expected a whole number");
  }
  void Read(const Json& v, const std::string& where, float& out) {
    if (v.is_number())
      out = v.get<float>();
    else
      Fail(where, "expected a number");
  }
  void Read(const Json& v, const std::string& where, std::string& out) {
    if (v.is_string())
      out = v.get<std::string>();
    else
      Fail(where, "expected a text");
  }
  template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
  void Read(const Json& v, const std::string& where, E& out) {
    if (!v.is_string()) {
      Fail(where, "expected a name");
      return;
    }
    if (auto e = EnumFromName<E>(v.get<std::string>()))
      out = *e;
    else
      Fail(where, std::string(std::is_same_v<E, GameMode> ? "unknown mode" : "unknown value") + " \"" +
                      v.get<std::string>() + "\"");
  }
  template <class T>
  void Read(const Json& v, const std::string& where, std::vector<T>& out) {
    if (!v.is_array()) {
      Fail(where, "expected a list");
      return;
    }
    out.assign(v.size(), T{});
    for (size_t i = 0; i < v.size(); ++i) Read(v[i], where + "[" + std::to_string(i) + "]", out[i]);
  }

 private:
  const std::string& file_;
  std::vector<std::string>& errors_;
};

// The fields of one JSON object: known keys are read into their members, unknown keys are errors.
class Fields {
 public:
  Fields(Reader& r, std::string where) : r_(r), where_(std::move(where)) {}

  template <class T>
  Fields& Add(const char* key, T& member) {
    fields_.push_back(
        {key, [this, &member](const Json& v, const std::string& at) { r_.Read(v, at, member); }});
    return *this;
  }
  Fields& Custom(const char* key, std::function<void(const Json&, const std::string&)> read) {
    fields_.push_back({key, std::move(read)});
    return *this;
  }
  void Apply(const Json& object) {
    if (!object.is_object()) {
      r_.Fail(where_, "expected an object");
      return;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::string at = where_.empty() ? it.key() : where_ + "." + it.key();
      bool known = false;
      for (auto& f : fields_)
        if (it.key() == f.key) {
          f.read(it.value(), at);
          known = true;
        }
      if (!known) r_.Fail(at, "unknown field");
    }
  }

 private:
  struct Field {
    const char* key;
    std::function<void(const Json&, const std::string&)> read;
  };
  Reader& r_;
  std::string where_;
  std::vector<Field> fields_;
};

template <class T, class Bind>
void ReadList(Reader& r, const Json& v, const std::string& where, std::vector<T>& out, Bind bind) {
  if (!v.is_array()) {
    r.Fail(where, "expected a list");
    return;
  }
  out.assign(v.size(), T{});
  for (size_t i = 0; i < v.size(); ++i) {
    Fields f(r, where + "[" + std::to_string(i) + "]");
    bind(f, out[i]);
    f.Apply(v[i]);
  }
}

void BindMode(Fields& f, GameModesEnabled& m) {
  f.Add("ModeName", m.ModeName)
      .Add("gameMode", m.gameMode)
      .Add("isEnabled", m.isEnabled)
      .Add("AutoTeamSelection", m.AutoTeamSelection)
      .Add("RequiredPlayersToStart", m.RequiredPlayersToStart)
      .Add("GameGoalsOptions", m.GameGoalsOptions)
      .Add("GoalName", m.GoalName)
      .Add("onRoundStartedSpawn", m.onRoundStartedSpawn)
      .Add("onPlayerDie", m.onPlayerDie);
}

void BindScene(Fields& f, SceneInfo& s) {
  f.Add("ShowName", s.ShowName)
      .Add("PlayebleModes", s.PlayebleModes)
      .Add("RealSceneName", s.RealSceneName)
      .Add("Preview", s.Preview)
      .Add("MaxRadius", s.MaxRadius);
}

void BindGun(Fields& f, kz_GunInfo& g) {
  f.Add("Name", g.Name)
      .Add("Type", g.Type)
      .Add("Damage", g.Damage)
      .Add("FireRate", g.FireRate)
      .Add("ReloadTime", g.ReloadTime)
      .Add("Range", g.Range)
      .Add("Accuracy", g.Accuracy)
      .Add("Weight", g.Weight)
      .Add("Price", g.Price)
      .Add("PickUpPrefab", g.PickUpPrefab)
      .Add("GunIcon", g.GunIcon)
      .Add("ExplosionRadius", g.ExplosionRadius)
      .Add("FuseTime", g.FuseTime);
}

bool SceneExists(const World& world, const std::string& scene) {
  return std::filesystem::exists(world.contentDir() / "scenes" / (scene + ".json"));
}

bool ParseDocument(const Json& doc, const World& world, const std::string& file, kz_GameData& out,
                   std::vector<std::string>& errors) {
  size_t before = errors.size();
  kz_GameData d;
  Reader r(file, errors);
  std::vector<int32_t> weaponIds;  // the "ID" written on each catalogue entry, -1 when none

  Fields top(r, "");
  top.Custom("gameModes",
             [&](const Json& v, const std::string& at) { ReadList(r, v, at, d.gameModes, BindMode); })
      .Custom("AllScenes",
              [&](const Json& v, const std::string& at) { ReadList(r, v, at, d.AllScenes, BindScene); })
      .Add("lobbyJoinMethod", d.lobbyJoinMethod)
      .Add("OnDisconnectScene", d.OnDisconnectScene)
      .Add("MainMenuScene", d.MainMenuScene)
      .Add("offlineMode", d.offlineMode)
      .Add("RolePrefix", d.RolePrefix)
      .Add("Team1Name", d.Team1Name)
      .Add("Team2Name", d.Team2Name)
      .Add("Player1", d.Player1)
      .Add("Player2", d.Player2)
      .Add("Alex", d.Alex)
      .Add("Legion", d.Legion)
      .Add("Jazz", d.Jazz)
      .Add("BotTeam1", d.BotTeam1)
      .Add("BotTeam2", d.BotTeam2)
      .Custom("AllWeapons",
              [&](const Json& v, const std::string& at) {
                if (!v.is_array()) {
                  r.Fail(at, "expected a list");
                  return;
                }
                d.AllWeapons.assign(v.size(), kz_GunInfo{});
                weaponIds.assign(v.size(), -1);
                for (size_t i = 0; i < v.size(); ++i) {
                  Fields f(r, at + "[" + std::to_string(i) + "]");
                  BindGun(f, d.AllWeapons[i]);
                  // An entry may carry its identifier; it must then be its place in the list.
                  f.Add("ID", weaponIds[i]).Apply(v[i]);
                }
              })
      .Add("CanFireWhileRunning", d.CanFireWhileRunning)
      .Add("AutoWeaponFire", d.AutoWeaponFire)
      .Add("BulletTracer", d.BulletTracer)
      .Add("HealthRegeneration", d.HealthRegeneration)
      .Add("SpawnProtectedTime", d.SpawnProtectedTime)
      .Add("DropGunOnDeath", d.DropGunOnDeath)
      .Add("killCameraType", d.killCameraType)
      .Add("PlayerRespawnTime", d.PlayerRespawnTime)
      .Add("ArriveKitsCauseDamage", d.ArriveKitsCauseDamage)
      .Add("useCountDownOnStart", d.useCountDownOnStart)
      .Add("CountDownTime", d.CountDownTime)
      .Custom("ScoreReward",
              [&](const Json& v, const std::string& at) {
                Fields f(r, at);
                f.Add("ScorePerKill", d.ScoreReward.ScorePerKill)
                    .Add("ScorePerHeadShot", d.ScoreReward.ScorePerHeadShot)
                    .Add("ScoreForWinMatch", d.ScoreReward.ScoreForWinMatch)
                    .Add("ScorePerTimePlayed", d.ScoreReward.ScorePerTimePlayed)
                    .Apply(v);
              })
      .Custom("layers", [&](const Json& v, const std::string& at) {
        if (!v.is_object()) {
          r.Fail(at, "expected an object of layer names and numbers");
          return;
        }
        for (auto it = v.begin(); it != v.end(); ++it) {
          LayerName l{0, it.key()};
          r.Read(it.value(), at + "." + it.key(), l.index);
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
    if (!modes.insert(d.gameModes[i].gameMode).second)
      r.Fail(at + ".gameMode", EnumName(d.gameModes[i].gameMode) + " is listed twice");
    if (d.gameModes[i].RequiredPlayersToStart < 1)
      r.Fail(at + ".RequiredPlayersToStart", "must be at least 1");
  }
  for (size_t i = 0; i < d.AllScenes.size(); ++i) {
    const SceneInfo& s = d.AllScenes[i];
    std::string at = "AllScenes[" + std::to_string(i) + "]";
    if (s.PlayebleModes.empty()) r.Fail(at + ".PlayebleModes", "a map needs at least one mode");
    if (s.RealSceneName.empty())
      r.Fail(at + ".RealSceneName", "missing");
    else if (!SceneExists(world, s.RealSceneName))
      r.Fail(at + ".RealSceneName", "no scene named \"" + s.RealSceneName + "\"");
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
  for (const TemplateField& t : templates) {
    if (t.value.empty()) {
      if (t.required) r.Fail(t.key, "missing character template");
    } else if (!world.HasTemplate(t.value)) {
      r.Fail(t.key, "no template named \"" + t.value + "\"");
    }
  }
  if (d.AllWeapons.empty()) r.Fail("AllWeapons", "the weapon catalogue is empty");
  for (size_t i = 0; i < d.AllWeapons.size(); ++i) {
    std::string at = "AllWeapons[" + std::to_string(i) + "]";
    if (d.AllWeapons[i].Name.empty()) r.Fail(at + ".Name", "missing");
    if (i < weaponIds.size() && weaponIds[i] != -1 && weaponIds[i] != static_cast<int32_t>(i))
      r.Fail(at + ".ID", "weapon id " + std::to_string(weaponIds[i]) + " is out of place (entry " +
                             std::to_string(i) + ")");
    if (!d.AllWeapons[i].PickUpPrefab.empty() && !world.HasTemplate(d.AllWeapons[i].PickUpPrefab))
      r.Fail(at + ".PickUpPrefab", "no template named \"" + d.AllWeapons[i].PickUpPrefab + "\"");
  }
  if (static_cast<int32_t>(d.AllWeapons.size()) <= kz_GameData::kStartingGunID)
    r.Fail("AllWeapons", "weapon id " + std::to_string(kz_GameData::kStartingGunID) +
                             " (the starting gun) is out of range: the catalogue has " +
                             std::to_string(d.AllWeapons.size()) + " entries");
  std::set<int32_t> layerIndexes;
  for (const LayerName& l : d.layers) {
    if (l.index < 8 || l.index > 31)
      r.Fail("layers." + l.name, "layer " + std::to_string(l.index) + " is not a free layer (8 to 31)");
    else if (!layerIndexes.insert(l.index).second)
      r.Fail("layers." + l.name, "layer " + std::to_string(l.index) + " is named twice");
  }

  if (errors.size() != before) return false;
  out = std::move(d);
  return true;
}

}  // namespace

bool kz_GameData::Parse(std::string_view text, const World& world, const std::string& file, kz_GameData& out,
                        std::vector<std::string>& errors) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    errors.push_back(file + ": not valid JSON: " + e.what());
    return false;
  }
  return ParseDocument(doc, world, file, out, errors);
}

bool kz_GameData::LoadFile(const World& world, const std::string& relative, kz_GameData& out,
                           std::vector<std::string>& errors) {
  Json doc;
  std::string error;
  if (!ContentRegistry::ReadFile(world, relative, doc, error)) {
    errors.push_back(error);
    return false;
  }
  return ParseDocument(doc, world, relative, out, errors);
}

const kz_GameData& kz_GameData::Of(World& world) {
  if (auto* d = world.GetService<kz_GameData>()) return *d;
  kz_GameData loaded;
  std::vector<std::string> errors;
  if (LoadFile(world, kFile, loaded, errors)) {
    loaded.fromContent = true;
  } else {
    for (auto& e : errors) world.log().Error(e);
    loaded = kz_GameData{};
  }
  return world.EmplaceService<kz_GameData>(std::move(loaded));
}

kz_GameData& kz_GameData::Mutable(World& world) {
  Of(world);
  return *world.GetService<kz_GameData>();
}

const kz_GunInfo& kz_GameData::GetWeapon(int32_t id) const {
  if (id < 0 || id >= static_cast<int32_t>(AllWeapons.size())) return AllWeapons.front();
  return AllWeapons[static_cast<size_t>(id)];
}

int32_t kz_GameData::GetWeaponID(std::string_view name) const {
  for (size_t i = 0; i < AllWeapons.size(); ++i)
    if (AllWeapons[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

const GameModesEnabled* kz_GameData::GetModeInfo(GameMode mode) const {
  for (const auto& m : gameModes)
    if (m.gameMode == mode) return &m;
  return nullptr;
}

const SceneInfo* kz_GameData::GetSceneInfo(std::string_view scene) const {
  for (const auto& s : AllScenes)
    if (s.RealSceneName == scene) return &s;
  return nullptr;
}

}  // namespace vekt
