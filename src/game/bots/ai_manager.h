// The bots' roster of a map scene. On the master client it decides how many bots the room holds
// (the room's free places when "rWb" is on), spawns and respawns them as room objects with their
// (name, team) as instantiation data, and keeps one statistics record per bot that every other client
// mirrors through "SyncBotStat" (one change) and "SyncAllBotsStats" (the whole list, for late joiners).
// In two-team modes each team has as many seats as bots; a human who joins a team takes a seat and
// its bot leaves. A new master rebuilds the roster from the bot objects in the scene, or spawns the
// bots itself when none ever came (the old master was lost before its map started).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/bots/bots_stats.h"
#include "game/combat/links.h"
#include "game/match/free_for_all.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class kz_AIShooterAgent;
class kz_GameManager;

class kz_AIMananger : public Component, public NetCallbacks, public IBotRoster, public IBotScoreBoard {
 public:
  // The map on which dead bots stay dead.
  static constexpr const char* kNoRespawnScene = "Zozirirov Ezuz";

  int32_t NumberOfBots = 0;
  std::vector<Ref<kz_AIShooterAgent>> AllBots;
  std::vector<Ref<Transform>> AllBotsTransforms;
  std::vector<BotsStats> BotsStatistics;
  Ref<kz_GameManager> GameManager;
  std::vector<PlayersSlots> Team1PlayersSlots, Team2PlayersSlots;
  bool botsActive = false;
  std::vector<std::string> BotsNames;
  std::vector<Ref<kz_AIShooterAgent>> SpawningBots;
  bool hasMasterInfo = false;
  bool isMasterAlredyInTeam = false;
  // Scene setting: dead bots come back after the respawn time (never on the map kNoRespawnScene).
  // The battle royale keeps them dead, so that the last one standing ends the round.
  bool RespawnBots = true;
  // Scene settings of the navigation mesh the master builds from the map for its bots.
  float NavCellSize = 0.5f;
  float NavTileSize = 64.0f;
  // Set by a round mode: a dead bot waits for the next round instead of the respawn time.
  bool RespawnAtRoundStart = false;

  // The statistics list arrived from the master; a bot's network view changed.
  Signal<const std::vector<BotsStats>&> OnMaterStatsReceived;
  Signal<const BotsStats&> OnBotStatUpdate;

  // Spawning (master) ------------------------------------------------------------------------------
  void FirstSpawn();
  // A new bot (agent empty) or the respawn of a dead one.
  void SpawnBot(kz_AIShooterAgent* agent, Team team);
  // The start of a round: every bot, living or dead, comes back at its team's spawn points (master).
  void RespawnAllBots();
  bool CheckPlayerSlot(const std::string& botName, Team team);
  void SetUpSeats();
  // Builds the navigation mesh of the loaded map unless it is built already.
  void EnsureNavigation();
  // The map's crate system, looked up once; null when the map has none.
  ICrateSystem* Crates();

  // Statistics -------------------------------------------------------------------------------------
  void SetBotKill(const std::string& killer) override;
  void SetBotDeath(const std::string& killed);
  void DeleteBot(const std::string& Name);
  void OnBotDeath(kz_AIShooterAgent* agent, int32_t killer);
  void UpdateBotView(kz_AIShooterAgent* agent, int32_t viewID);
  // Every client keeps a record of every bot it has a copy of, made when the copy starts unless the
  // master's spawn or its list made it already: the master's statistics updates then reach a record
  // on every client, also on one that was in the room before the bots came.
  void KnowBot(const kz_AIShooterAgent& agent);
  kz_AIShooterAgent* GetBot(int32_t viewID) const;
  BotsStats GetBotWithMoreKills() const;
  BotsStats* FindStats(const std::string& name);
  std::string GetCompiledBotsData() const { return ::vekt::GetCompiledBotsData(BotsStatistics); }

  // IBotScoreBoard
  bool BotsActive() const override { return botsActive; }
  size_t BotRecordCount() const override { return BotsStatistics.size(); }
  std::string BestBotName() const override { return GetBotWithMoreKills().Name; }
  int32_t BestBotKills() const override { return GetBotWithMoreKills().Kills; }

  // Remote calls
  void SyncBotStat(std::string name, int32_t value, uint8_t command);
  void SyncAllBotsStats(std::string compiled, const NetMessageInfo& info);

  // Hooks and room callbacks
  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed) override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;

 private:
  bool IsMaster() const;
  bool TwoTeams() const;
  void PendingSpawn();
  void RemoveLiving(kz_AIShooterAgent* agent);
  void TakeSeat(const NetPlayer& player, Team team);
  NetworkView* view() const;
  bool listening_ = false;
  bool started_ = false;  // Start has run (the master's first spawn)
  InterfaceRef<ICrateSystem> crates_;
  double nextCrateLookAt_ = 0;
};

}  // namespace vekt
