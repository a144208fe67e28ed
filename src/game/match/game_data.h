// The game settings (what an editor sets once for the whole game): game modes, the map catalogue,
// the weapon catalogue, character and bot templates, score rewards, timings and flags.
//
// One copy per World, read from content/game/game_data.json the first time it is asked for
// (kz_GameData::Of) or when the client is set up. The file is checked as it is read: every error names
// the file and the entry ("game/game_data.json: AllScenes[1].PlayebleModes[0]: unknown mode \"XX\"").
// A file with errors is not used; the World then runs on the code defaults below (no modes, no maps,
// a one-entry weapon catalogue) and the errors are in its log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

enum class GunType : int32_t {
  Shotgun = 0,
  Machinegun = 1,
  Sniper = 2,
  Pistol = 3,
  Burst = 4,
  Grenade = 5,
  Knife = 6,
  Launcher = 7
};
template <>
struct EnumMembers<GunType> {
  static constexpr EnumMember<GunType> list[] = {
      {"Shotgun", GunType::Shotgun}, {"Machinegun", GunType::Machinegun}, {"Sniper", GunType::Sniper},
      {"Pistol", GunType::Pistol},   {"Burst", GunType::Burst},           {"Grenade", GunType::Grenade},
      {"Knife", GunType::Knife},     {"Launcher", GunType::Launcher}};
};

// How the kill camera shows a death.
enum class KillCameraType : int32_t { OrbitTarget = 0, ObserveDeath = 1 };
template <>
struct EnumMembers<KillCameraType> {
  static constexpr EnumMember<KillCameraType> list[] = {{"OrbitTarget", KillCameraType::OrbitTarget},
                                                        {"ObserveDeath", KillCameraType::ObserveDeath}};
};

// One weapon catalogue entry.
struct kz_GunInfo {
  std::string Name;
  GunType Type = GunType::Machinegun;
  int32_t Damage = 0;     // per bullet
  float FireRate = 0.1f;  // seconds between shots
  float ReloadTime = 2.5f;
  int32_t Range = 0;
  int32_t Accuracy = 0, Weight = 0, Price = 0;  // display values
  std::string PickUpPrefab;                     // template of the gun's pick-up
  std::string GunIcon;                          // sprite
  // Grenades and launchers: the explosion's reach (damage falls off to 0 at the edge) and a
  // grenade's fuse, in metres and seconds. A knife's reach is its Range.
  float ExplosionRadius = 0;
  float FuseTime = 0;
};

// The settings of one game mode.
struct GameModesEnabled {
  std::string ModeName;
  GameMode gameMode = GameMode::FFA;
  bool isEnabled = true;
  bool AutoTeamSelection = false;
  int32_t RequiredPlayersToStart = 1;
  std::vector<int32_t> GameGoalsOptions;
  std::string GoalName;
  OnRoundStartedSpawn onRoundStartedSpawn = OnRoundStartedSpawn::SpawnAfterSelectTeam;
  OnPlayerDie onPlayerDie = OnPlayerDie::SpawnAfterDelay;
};

// One map of the catalogue.
struct SceneInfo {
  std::string ShowName;
  // The modes the map supports; the first is the map's default mode.
  std::vector<GameMode> PlayebleModes;
  std::string RealSceneName;  // the scene to load
  std::string Preview;        // picture
  // Radius of the playable area (the safe zone's largest size on battle-royale maps); 0 when unused.
  float MaxRadius = 0;
};

struct ScoreRewards {
  int32_t ScorePerKill = 50;
  int32_t ScorePerHeadShot = 25;
  int32_t ScoreForWinMatch = 100;
  int32_t ScorePerTimePlayed = 3;
};

struct LayerName {
  int32_t index = 0;
  std::string name;
};

class kz_GameData : public ServiceBase {
 public:
  static constexpr const char* kFile = "game/game_data.json";
  // Every player starts with this gun (bare hands / knife); the catalogue must hold it.
  static constexpr int32_t kStartingGunID = 22;

  // The settings of `world`, read from its content on first use.
  static const kz_GameData& Of(World& world);
  // The same settings for the few run-time changes the game makes (a gun's fire mode is switched on
  // its catalogue entry, so every copy of that gun follows).
  static kz_GameData& Mutable(World& world);
  // Reads and checks settings from JSON text; answers false and fills `errors` (each naming `file`
  // and the entry) when they cannot be used. `world` answers which templates and scenes exist.
  // `warnings` (unknown keys) do not stop the settings from being used.
  static bool Parse(std::string_view text, const World& world, const std::string& file, kz_GameData& out,
                    std::vector<std::string>& errors, std::vector<std::string>* warnings = nullptr);
  // Reads the file `relative` of the World's content; errors as Parse.
  static bool LoadFile(const World& world, const std::string& relative, kz_GameData& out,
                       std::vector<std::string>& errors, std::vector<std::string>* warnings = nullptr);

  // Modes and maps ---------------------------------------------------------------------------
  std::vector<GameModesEnabled> gameModes;
  std::vector<SceneInfo> AllScenes;
  LobbyJoinMethod lobbyJoinMethod = LobbyJoinMethod::DirectToMap;
  std::string OnDisconnectScene;  // loaded when the connection drops during a match
  std::string MainMenuScene;      // the lobby
  bool offlineMode = false;       // a match may run without a connection
  std::string RolePrefix;         // the "UserRole" every player announces
  std::string Team1Name = "Team1", Team2Name = "Team2";

  // Templates ---------------------------------------------------------------------------------
  std::string Player1, Player2, Alex, Legion, Jazz;  // characters
  std::string BotTeam1, BotTeam2;                    // bots

  // Weapons ------------------------------------------------------------------------------------
  // Indexed by gun identifier.
  std::vector<kz_GunInfo> AllWeapons{kz_GunInfo{}};
  bool CanFireWhileRunning = false;
  bool AutoWeaponFire = false;
  bool BulletTracer = false;

  // Combat, timings and rewards ---------------------------------------------------------------
  bool HealthRegeneration = true;
  int32_t SpawnProtectedTime = 5;  // seconds
  bool DropGunOnDeath = true;
  KillCameraType killCameraType = KillCameraType::ObserveDeath;
  float PlayerRespawnTime = 5;  // seconds
  bool ArriveKitsCauseDamage = true;
  bool useCountDownOnStart = false;
  int32_t CountDownTime = 7;
  ScoreRewards ScoreReward;

  // Named layers of the World ("Player", ...), applied when the client is set up.
  std::vector<LayerName> layers;

  // Of() read these settings from the content file (false: the code defaults, after errors).
  bool fromContent = false;

  // Look-ups ------------------------------------------------------------------------------------
  // The catalogue entry of `id`; an identifier outside the catalogue answers entry 0.
  const kz_GunInfo& GetWeapon(int32_t id) const;
  // The identifier of the first weapon named `name`; -1 when there is none.
  int32_t GetWeaponID(std::string_view name) const;
  // The settings of `mode`; null when the list has none.
  const GameModesEnabled* GetModeInfo(GameMode mode) const;
  // The catalogue entry whose RealSceneName is `scene`; null when none.
  const SceneInfo* GetSceneInfo(std::string_view scene) const;
};

}  // namespace vekt
