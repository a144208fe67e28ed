// The hub of a match as one client sees it. Every map scene holds exactly one.
//
// It binds the one game-mode logic of the room (IGameMode), keeps the match state that the master
// client decides ("RPCMatchState" to everyone, "RPCSyncGame" to each player who enters), brings the
// local player's character into the networked scene (at a spawn point, or out of the transport
// airplane on battle-royale maps), keeps a record of every other participant (VektPlayer), files the
// spawn points by team, and holds the match back while too few players are in the room.
//
// Reached through kz_GameManager::Instance() (the current World's manager). State a game keeps across
// managers (LocalPlayerViewID, SuicideCount, Joined) lives in the World's statics.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/game_mode.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

class kz_SpawnPoint;

class kz_GameManager : public Component, public NetCallbacks {
 public:
  kz_GameManager();
  ~kz_GameManager() override;

  // Kept per World, shared by every manager the World ever holds.
  struct Shared {
    int32_t LocalPlayerViewID = 0;  // network view id of the local player object
    int32_t SuicideCount = 0;       // reset when a manager wakes
    bool Joined = false;            // the local player has entered the match once; reset on wake
  };
  static Shared& shared(World& world) { return world.Statics<Shared>(); }

  // The current World's manager (found in the scene on first use); null when the scene has none.
  static kz_GameManager* Instance();
  // The local player's alive flag, through Instance (false without a manager).
  static bool isLocalAlive();
  static void setLocalAlive(bool alive);

  // Match --------------------------------------------------------------------------------------
  int32_t Headshots = 0;  // the local player's head-shot kills in this match
  bool GameFinish = false;
  Ref<GameObject> LocalPlayer;
  MatchState GameMatchState = MatchState::Starting;
  bool DrawSpawnPoints = true;  // editor aid

  // Spawn points by team: AllSpawnPoints (no team), ReconSpawnPoint (Team2), DeltaSpawnPoint (Team1).
  std::vector<Ref<Transform>> AllSpawnPoints, ReconSpawnPoint, DeltaSpawnPoint;
  int32_t currentReconSpawnPoint = 0;  // also the cursor of AllSpawnPoints
  int32_t currentDeltaSpawnPoint = 0;

  std::vector<NetPlayer> connectedPlayerList;
  bool EnterInGamePlay = false;  // the local player has spawned in this scene
  // Every other participant (remote players and bots); never the local one.
  std::vector<VektPlayerPtr> OthersActorsInScene;
  VektPlayerPtr LocalActor = std::make_shared<VektPlayer>();
  Team LocalPlayerTeam = Team::None;
  Team playerTeam = Team::None;  // the team the airplane spawn uses
  bool spawnInQueque = false;

  // Scene fields.
  bool AutoInstanciate = true;  // false: the player comes out of the airplane (battle royale)
  InterfaceRef<IMatchAirplane> Airplane;
  Ref<GameObject> SpawnMenu;
  Ref<Button> JumpButton;  // the spawn menu's jump control: InstanciatePlayer
  Ref<Canvas> MiniMapCanvas;
  Ref<Camera> cameraRender;

  int32_t WaitingPlayersAmount = 1;
  float StartPlayTime = 0;
  bool registered = false;
  Signal<> onAllPlayersRequiredIn;

  // The one bound mode logic; null until a mode binds (or once its component is gone).
  IGameMode* GameModeLogic() const { return gameModeLogic_.get(); }
  // The room's game mode ("rGm"); FFA outside a room.
  GameMode RoomGameMode();
  // The rules the match plays by: the bound mode's, else the stock rules of the room's mode.
  const IModeRules& Rules();
  // A kill for the bound mode's points: one point to the team its rule names, if any.
  void ScoreKill(const KillCredit& kill);

  // Operations ---------------------------------------------------------------------------------
  bool IsGameMode(GameMode mode, IGameMode* logic);
  void SetLocalPlayerToTeam(Team team);
  bool SpawnPlayer(Team t_team);
  void SpawnPlayerModel(Team team);
  // The jump out of the airplane: the same as InstanciatePlayer.
  void SpawnPlayerModel();
  void InstanciatePlayer(Team ignored = Team::None);
  void SpawnPlayerWithCurrentTeam();
  void SpawnPlayerIfAlreadyInstanced();
  void AfterSpawnSetup();
  void DestroyPlayer(bool ActiveCamera);
  void OnGameTimeFinish(bool gameOver);
  void SetPoint(int points, GameMode mode, Team team);
  void SetPointFromLocalPlayer(int points, GameMode mode);
  void OnLocalPlayerKill();
  bool isLocalPlayerWinner() const;
  bool WaitForPlayers(int MinPlayers);
  void CheckPlayersInMatch();
  void SetGameState(MatchState state);
  // The state as the master sent it; a call from any other client is dropped.
  void RPCMatchState(MatchState state, const NetMessageInfo& info);
  void RPCSyncGame(MatchState state, const NetMessageInfo& info);

  // A random point of `points` with scatter, 0.55 m up; false (and an error in the log) when the
  // list has no live point.
  bool GetSpawn(std::vector<Ref<Transform>>& points, Vector3& position, Quaternion& rotation);
  void RegisterSpawnPoint(kz_SpawnPoint& point);
  Transform* GetAnSpawnPoint();
  Transform* GetAnTeamSpawnPoint(Team team, bool sequencial);

  Transform* FindActor(const NetPlayer& player);
  Transform* FindActor(int32_t ViewID);
  VektPlayerPtr FindActor(const std::string& actorName);
  VektPlayerPtr GetVektPlayer(const std::string& nickName);
  // The other participants who are not team mates, in list order (bots only with `includeBots`); in a
  // mode without teams that is every other participant.
  std::vector<VektPlayerPtr> GetNonTeamMatePlayers(bool includeBots);
  void OnRemoteActorChange(const std::string& actorName, const VektPlayerPtr& playerData, bool spawning);

  float PlayedTime() const;
  Camera* CameraRendered() const;

  // The template of the local character for `team`, by the equipped character when a profile exists.
  std::string CharacterTemplate(Team team, bool logChoice);

  // Hooks --------------------------------------------------------------------------------------
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;
  void OnApplicationQuit() override;

  // Room callbacks -------------------------------------------------------------------------------
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  void OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed) override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;
  void OnDisconnected(DisconnectCause cause) override;

 private:
  class ModeCallbacks;
  NetworkService* net() const;
  std::vector<Ref<Transform>>& PointsOf(Team team);
  int PlayersInTeam(Team team) const;
  int PlayersInRoom() const;
  void ShowWaitingText();
  bool FromMaster(const char* call, const NetMessageInfo& info);
  void AttachLocalActor(GameObject& player);
  void UnbindModeHooks();

  InterfaceRef<IGameMode> gameModeLogic_;
  std::unique_ptr<ModeCallbacks> modeCallbacks_;
  bool modeCached_ = false;
  GameMode roomMode_ = GameMode::FFA;
  StockModeRules stockRules_;
};

// The rules of the match in `world`: its manager's; in a world without a manager, the stock rules of
// the room's mode.
const IModeRules& MatchRules(World& world);

}  // namespace vekt
