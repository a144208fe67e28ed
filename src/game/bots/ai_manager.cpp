#include "game/bots/ai_manager.h"

#include <algorithm>

#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/ui/game_texts.h"
#include "platform/navigation.h"
#include "platform/physics.h"

namespace vekt {

namespace {
constexpr uint8_t kStatKill = 0, kStatDeath = 1, kStatRemove = 2, kStatView = 3;
constexpr double kCrateLookEvery = 2.0;  // seconds between searches for a crate system

std::vector<PlayersSlots> EmptySeats(int32_t n) {
  return std::vector<PlayersSlots>(static_cast<size_t>(std::max(n, 0)));
}
}  // namespace

NetworkView* kz_AIMananger::view() const {
  return GetComponent<NetworkView>();
}

bool kz_AIMananger::IsMaster() const {
  NetworkService* n = NetworkService::Of(world());
  return n && n->IsMasterClient();
}

bool kz_AIMananger::TwoTeams() const {
  return GameManager && GameManager->Rules().PlaysInTeams();
}

// ---------------------------------------------------------------------------------------------
// Hooks

void kz_AIMananger::Awake() {
  world().SetInstance(this);
  GameManager = world().Instance<kz_GameManager>();
  BotsNames.assign(kz_GameTexts::RandomNames.begin(), kz_GameTexts::RandomNames.end());
  if (NetworkView* v = view()) {
    v->RegisterRpc("SyncBotStat", this, &kz_AIMananger::SyncBotStat);
    v->RegisterRpc("SyncAllBotsStats", this, &kz_AIMananger::SyncAllBotsStats);
  }
  NetworkService* n = NetworkService::Of(world());
  if (!n) return;
  n->AddCallbackTarget(this);
  listening_ = true;
  NetRoom* room = n->CurrentRoom();
  if (!n->IsConnected() || !room) return;
  const NetValue* withBots = room->CustomProperties().Find(PropertiesKeys::WithBotsKey);
  if (const bool* on = withBots ? withBots->get_if<bool>() : nullptr) {
    botsActive = *on;
    NumberOfBots = std::max(0, room->MaxPlayers() - room->PlayerCount());
  }
}

void kz_AIMananger::Start() {
  started_ = true;
  FirstSpawn();
  if (kz_GameData::Of(world()).lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && IsMaster())
    Invoke("SendStatistics", 2.0f, [this] {
      if (NetworkView* v = view()) v->RPC("SyncAllBotsStats", Rpc::Others(), GetCompiledBotsData());
    });
}

void kz_AIMananger::OnDestroy() {
  if (NetworkService* n = NetworkService::Of(world()); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

// ---------------------------------------------------------------------------------------------
// Spawning

void kz_AIMananger::SetUpSeats() {
  if (!TwoTeams() || NumberOfBots <= 1) return;
  Team1PlayersSlots = EmptySeats(NumberOfBots / 2);
  Team2PlayersSlots = EmptySeats(NumberOfBots / 2);
}

void kz_AIMananger::EnsureNavigation() {
  NavMesh& nav = NavMesh::Of(world());
  if (nav.ready() && nav.builtForLoad() == world().sceneLoadCount()) return;
  NavMeshSettings settings;
  settings.cellSize = NavCellSize;
  settings.tileSize = NavTileSize;
  // Characters, zone volumes and pick-ups are not ground.
  settings.layerMask = ~world().GetMask({"Character", "Zone", "Item", "Player", "AI"});
  if (nav.Build(world(), settings))
    log().Info("Navigation mesh: " + std::to_string(nav.stats().tiles) + " tiles, " +
               std::to_string(nav.stats().polygons) + " polygons");
}

ICrateSystem* kz_AIMananger::Crates() {
  // A map without one is searched again now and then, not at every bot's every look.
  const double now = world().time().timeAsDouble;
  if (!crates_ && now >= nextCrateLookAt_) {
    crates_.Set(FindInterface<ICrateSystem>(world()));
    nextCrateLookAt_ = now + kCrateLookEvery;
  }
  return crates_.get();
}

void kz_AIMananger::FirstSpawn() {
  if (!IsMaster()) return;
  SetUpSeats();
  if (!botsActive) return;
  EnsureNavigation();
  if (!TwoTeams()) {
    for (int32_t i = 0; i < NumberOfBots; ++i) SpawnBot(nullptr, Team::None);
  } else if (NumberOfBots > 1) {
    for (int32_t i = 0; i < NumberOfBots / 2; ++i) SpawnBot(nullptr, Team::Team1);
    for (int32_t i = 0; i < NumberOfBots / 2; ++i) SpawnBot(nullptr, Team::Team2);
  }
}

bool kz_AIMananger::CheckPlayerSlot(const std::string& botName, Team team) {
  if (!TwoTeams() || (team != Team::Team1 && team != Team::Team2)) return true;
  std::vector<PlayersSlots>& seats = team == Team::Team1 ? Team1PlayersSlots : Team2PlayersSlots;
  for (const PlayersSlots& s : seats)
    if (s.Bot == botName) return true;
  for (PlayersSlots& s : seats)
    if (s.Player.empty() && s.Bot.empty()) {
      s.Bot = botName;
      return true;
    }
  return false;
}

void kz_AIMananger::SpawnBot(kz_AIShooterAgent* agent, Team team) {
  NetworkService* n = NetworkService::Of(world());
  if (!n || !GameManager) return;
  const bool two = TwoTeams();
  if (agent) team = agent->AITeam;
  // Where.
  Vector3 position{0, 0, 0};
  Quaternion rotation = math::Identity();
  std::vector<Ref<Transform>>& points = !two                  ? GameManager->AllSpawnPoints
                                        : team == Team::Team2 ? GameManager->ReconSpawnPoint
                                                              : GameManager->DeltaSpawnPoint;
  if (!GameManager->GetSpawn(points, position, rotation)) return;
  // On uneven ground a spawn point may lie under the surface: stand on what is below the sky.
  RaycastHit ground;
  if (world().physics().Raycast(position + Vector3(0, 500, 0), Vector3(0, -1, 0), &ground, 1000,
                                kDefaultRaycastLayers, QueryTriggers::Ignore))
    position.y = std::max(position.y, ground.point.y + 0.05f);
  // What.
  const kz_GameData& data = kz_GameData::Of(world());
  const std::string& templateName = team == Team::Team2 ? data.BotTeam2 : data.BotTeam1;
  if (two && agent) {
    if (agent->AITeam == Team::None) log().Error("This bot has not team");
    if (!CheckPlayerSlot(agent->AIName, agent->AITeam)) {
      std::erase_if(BotsStatistics, [&](const BotsStats& s) { return s.Name == agent->AIName; });
      return;
    }
  }
  // Who.
  std::string name;
  if (agent) {
    name = agent->AIName;
  } else if (!BotsNames.empty()) {
    size_t pick = static_cast<size_t>(world().random().Range(0, static_cast<int>(BotsNames.size())));
    name = BotsNames[pick];
    BotsNames.erase(BotsNames.begin() + static_cast<std::ptrdiff_t>(pick));
  } else {
    name = "Bot " + std::to_string(BotsStatistics.size() + 1);
  }
  GameObject* go = n->InstantiateRoomObject(templateName, position, rotation, NetArgs(name, team));
  kz_AIShooterAgent* bot = go ? go->GetComponent<kz_AIShooterAgent>() : nullptr;
  if (!bot) {
    log().Error("The bot template " + templateName + " has no agent");
    return;
  }
  bot->AIName = name;
  bot->AITeam = team;
  if (agent) {
    UpdateBotView(bot, bot->ViewID());
  } else {
    BotsStats s;
    s.Name = name;
    s.Team = team;
    s.ViewID = bot->ViewID();
    BotsStatistics.push_back(s);
    CheckPlayerSlot(name, team);
  }
  bot->Init();
  AllBots.emplace_back(bot);
  AllBotsTransforms.emplace_back(bot->AimTransform());
}

void kz_AIMananger::UpdateBotView(kz_AIShooterAgent* agent, int32_t viewID) {
  if (!agent) return;
  if (BotsStats* s = FindStats(agent->AIName)) {
    s->ViewID = viewID;
    OnBotStatUpdate.Invoke(*s);
  }
  if (NetworkView* v = view()) v->RPC("SyncBotStat", Rpc::Others(), agent->AIName, viewID, kStatView);
}

void kz_AIMananger::KnowBot(const kz_AIShooterAgent& agent) {
  if (agent.AIName.empty() || FindStats(agent.AIName)) return;
  BotsStats s;
  s.Name = agent.AIName;
  s.Team = agent.AITeam;
  s.ViewID = agent.ViewID();
  BotsStatistics.push_back(s);
}

void kz_AIMananger::RemoveLiving(kz_AIShooterAgent* agent) {
  for (size_t i = 0; i < AllBots.size();) {
    if (!AllBots[i] || AllBots[i].get() == agent) {
      AllBots.erase(AllBots.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < AllBotsTransforms.size())
        AllBotsTransforms.erase(AllBotsTransforms.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void kz_AIMananger::OnBotDeath(kz_AIShooterAgent* agent, int32_t) {
  if (!IsMaster() || !agent) return;
  RemoveLiving(agent);
  for (const Ref<kz_AIShooterAgent>& other : AllBots)
    if (other) other->CheckTargets();
  SpawningBots.emplace_back(agent);
  if (RespawnAtRoundStart) return;
  Invoke("PendingSpawn", kz_GameData::Of(world()).PlayerRespawnTime, [this] { PendingSpawn(); });
}

void kz_AIMananger::RespawnAllBots() {
  if (!IsMaster()) return;
  std::vector<Ref<kz_AIShooterAgent>> old = AllBots;
  old.insert(old.end(), SpawningBots.begin(), SpawningBots.end());
  AllBots.clear();
  AllBotsTransforms.clear();
  SpawningBots.clear();
  NetworkService* n = NetworkService::Of(world());
  for (const Ref<kz_AIShooterAgent>& a : old) {
    kz_AIShooterAgent* agent = a.get();
    if (!agent) continue;
    SpawnBot(agent, agent->AITeam);
    if (n && n->InRoom())
      n->Destroy(agent->gameObject());
    else
      world().Destroy(&agent->gameObject());
  }
}

void kz_AIMananger::PendingSpawn() {
  if (SpawningBots.empty()) return;
  Ref<kz_AIShooterAgent> first = SpawningBots.front();
  SpawningBots.erase(SpawningBots.begin());
  kz_AIShooterAgent* agent = first.get();
  if (!agent) return;
  if (RespawnBots && world().activeScene() != kNoRespawnScene) SpawnBot(agent, agent->AITeam);
  NetworkService* n = NetworkService::Of(world());
  if (n && n->InRoom())
    n->Destroy(agent->gameObject());
  else
    world().Destroy(&agent->gameObject());
}

// ---------------------------------------------------------------------------------------------
// Statistics

BotsStats* kz_AIMananger::FindStats(const std::string& name) {
  for (BotsStats& s : BotsStatistics)
    if (s.Name == name) return &s;
  return nullptr;
}

kz_AIShooterAgent* kz_AIMananger::GetBot(int32_t viewID) const {
  for (const Ref<kz_AIShooterAgent>& a : AllBots)
    if (a && a->ViewID() == viewID) return a.get();
  for (kz_AIShooterAgent* a : world().FindObjectsOfType<kz_AIShooterAgent>())
    if (a->ViewID() == viewID) return a;
  return nullptr;
}

BotsStats kz_AIMananger::GetBotWithMoreKills() const {
  if (BotsStatistics.empty()) {
    BotsStats none;
    none.Name = "None";
    return none;
  }
  const BotsStats* best = &BotsStatistics.front();
  for (const BotsStats& s : BotsStatistics)
    if (s.Kills > best->Kills) best = &s;
  return *best;
}

void kz_AIMananger::SetBotKill(const std::string& killer) {
  BotsStats* s = FindStats(killer);
  if (!s) return;
  s->Kills += 1;
  s->Score += kz_GameData::Of(world()).ScoreReward.ScorePerKill;
  Team team = s->Team;
  if (NetworkView* v = view()) v->RPC("SyncBotStat", Rpc::Others(), killer, int32_t{0}, kStatKill);
  if (GameManager) GameManager->ScoreKill({.killerTeam = team, .byBot = true});
}

void kz_AIMananger::SetBotDeath(const std::string& killed) {
  BotsStats* s = FindStats(killed);
  if (!s) return;
  s->Deaths += 1;
  if (NetworkView* v = view()) v->RPC("SyncBotStat", Rpc::Others(), killed, int32_t{0}, kStatDeath);
}

void kz_AIMananger::DeleteBot(const std::string& Name) {
  if (!FindStats(Name)) return;
  std::erase_if(BotsStatistics, [&](const BotsStats& s) { return s.Name == Name; });
  if (NetworkView* v = view()) v->RPC("SyncBotStat", Rpc::Others(), Name, int32_t{0}, kStatRemove);
}

void kz_AIMananger::SyncBotStat(std::string name, int32_t value, uint8_t command) {
  BotsStats* s = FindStats(name);
  if (!s) return;
  switch (command) {
    case kStatKill:
      s->Kills += 1;
      s->Score += kz_GameData::Of(world()).ScoreReward.ScorePerKill;
      // Every client hands the mode its own mirror of the kill (the free-for-all checks its kill goal
      // against it, as it does for the players' "Kills"); a team score stays the sender's to count.
      if (GameManager) GameManager->ScoreKill({.killerTeam = s->Team, .byBot = true, .mirrored = true});
      break;
    case kStatDeath:
      s->Deaths += 1;
      break;
    case kStatRemove:
      std::erase_if(BotsStatistics, [&](const BotsStats& r) { return r.Name == name; });
      break;
    case kStatView:
      s->ViewID = value;
      OnBotStatUpdate.Invoke(*s);
      break;
    default:
      break;
  }
}

void kz_AIMananger::SyncAllBotsStats(std::string compiled, const NetMessageInfo& info) {
  // The list is the master's: a copy from anybody else would overwrite every client's statistics.
  if (!info.sender.IsMasterClient()) {
    log().Warning("SyncAllBotsStats not from the master client: dropped");
    return;
  }
  BotsStatistics = ParseBotsData(compiled);
  log().Info("Received bot info count: " + std::to_string(BotsStatistics.size()));
  OnMaterStatsReceived.Invoke(BotsStatistics);
  hasMasterInfo = true;
}

// ---------------------------------------------------------------------------------------------
// Room callbacks

void kz_AIMananger::TakeSeat(const NetPlayer& player, Team team) {
  std::vector<PlayersSlots>* seats = team == Team::Team2   ? &Team2PlayersSlots
                                     : team == Team::Team1 ? &Team1PlayersSlots
                                                           : nullptr;
  if (!seats) return;
  const std::string& nick = player.NickName();
  for (const PlayersSlots& s : *seats)
    if (s.Player == nick) return;
  std::string deleted;
  for (PlayersSlots& s : *seats) {
    if (!s.Player.empty()) continue;
    deleted = s.Bot;
    if (!deleted.empty()) DeleteBot(deleted);
    s.Player = nick;
    s.Bot.clear();
    break;
  }
  if (player.IsMasterClient() && IsMaster() && !isMasterAlredyInTeam && !deleted.empty()) {
    for (size_t i = 0; i < AllBots.size(); ++i) {
      kz_AIShooterAgent* a = AllBots[i].get();
      if (!a || a->AIName != deleted) continue;
      if (kz_AIShooterHealth* h = a->GetComponent<kz_AIShooterHealth>()) h->DestroyBot();
      RemoveLiving(a);
      if (NetworkService* n = NetworkService::Of(world())) n->Destroy(a->gameObject());
      break;
    }
    isMasterAlredyInTeam = true;
  }
}

void kz_AIMananger::OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed) {
  if (!TwoTeams() || !botsActive || !changed.Has(PropertiesKeys::TeamKey)) return;
  TakeSeat(player, PlayerTeam(player));
}

void kz_AIMananger::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!IsMaster()) return;
  if (NetworkView* v = view()) v->RPC("SyncAllBotsStats", Rpc::To(player), GetCompiledBotsData());
}

void kz_AIMananger::OnMasterClientSwitched(const NetPlayer&) {
  if (!IsMaster()) return;
  // The old master was lost before it spawned the bots (its map had not started; every message of
  // its own came before this switch): the first spawn falls to this client.
  if (started_ && BotsStatistics.empty() && world().FindObjectsOfType<kz_AIShooterAgent>().empty()) {
    log().Info("No bots came from the old master; this client, the new master, spawns them");
    FirstSpawn();
    return;
  }
  SetUpSeats();
  if (botsActive) EnsureNavigation();
  for (kz_AIShooterAgent* a : world().FindObjectsOfType<kz_AIShooterAgent>()) {
    if (!a->death) {
      if (std::none_of(AllBots.begin(), AllBots.end(),
                       [a](const Ref<kz_AIShooterAgent>& r) { return r == a; })) {
        AllBots.emplace_back(a);
        AllBotsTransforms.emplace_back(a->AimTransform());
      }
      a->Init();
    } else {
      SpawningBots.emplace_back(a);
      Invoke("PendingSpawn", kz_GameData::Of(world()).PlayerRespawnTime, [this] { PendingSpawn(); });
    }
  }
  log().Info("Bots data has been build in new Master Client");
}

}  // namespace vekt
