#include "game/match/player_rank.h"

#include <algorithm>
#include <string>

#include "game/match/collaborators.h"
#include "game/match/event_handler.h"
#include "game/match/game_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/network.h"

namespace vekt {

void PlayerRank::Awake() {
  world().SetInstance(this);
  if (Ranking) Ranking->SetActive(false);
}

namespace {
// One participant is one entry: a second death (after a respawn, with a new record) keeps the first.
auto SameAs(const VektPlayerPtr& player) {
  return [player](const VektPlayerPtr& r) { return r == player || (r && r->Name == player->Name); };
}
}  // namespace

void PlayerRank::OnEnable() {
  if (NetworkService* n = NetworkService::Of(world()); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void PlayerRank::Start() {
  NetworkService* n = NetworkService::Of(world());
  if (NetRoom* room = n && n->InRoom() ? n->CurrentRoom() : nullptr)
    if (const NetValue* v = room->CustomProperties().Find(PropertiesKeys::PlacementKey))
      if (const auto* names = v->get_if<std::vector<std::string>>()) Adopt(*names);
}

void PlayerRank::OnRoomPropertiesUpdate(const NetTable& changed) {
  NetworkService* n = NetworkService::Of(world());
  if (!n || n->IsMasterClient()) return;
  if (const NetValue* v = changed.Find(PropertiesKeys::PlacementKey))
    if (const auto* names = v->get_if<std::vector<std::string>>()) Adopt(*names);
}

SafeDistanceMapper* PlayerRank::Registry() {
  if (!m_SafeDistanceMapper) m_SafeDistanceMapper = world().Instance<SafeDistanceMapper>();
  return m_SafeDistanceMapper.get();
}

void PlayerRank::Publish() {
  NetworkService* n = NetworkService::Of(world());
  NetRoom* room = n && n->InRoom() && n->IsMasterClient() ? n->CurrentRoom() : nullptr;
  if (!room) return;
  std::vector<std::string> names;
  for (const VektPlayerPtr& p : Rank)
    if (p) names.push_back(p->Name);
  room->SetCustomProperties({{PropertiesKeys::PlacementKey, names}});
}

void PlayerRank::Adopt(const std::vector<std::string>& names) {
  SafeDistanceMapper* registry = Registry();
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  auto known = [&](const std::string& name) -> VektPlayerPtr {
    for (const VektPlayerPtr& r : Rank)
      if (r && r->Name == name) return r;
    if (manager)
      if (VektPlayerPtr r = manager->GetVektPlayer(name)) return r;
    if (registry)
      for (const VektPlayerPtr& r : registry->OthersActorsInScene)
        if (r && r->Name == name) return r;
    return nullptr;
  };
  std::vector<VektPlayerPtr> adopted;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    VektPlayerPtr record = known(name);
    if (!record) {
      // Gone from the room before this client came: a dead participant without an object.
      record = std::make_shared<VektPlayer>();
      record->Name = name;
      record->isAlive = false;
      kz_EventHandler::Of(world()).RemoteActorChangeEvent(name, record, true);
    }
    record->isAlive = false;
    if (std::none_of(adopted.begin(), adopted.end(), SameAs(record))) adopted.push_back(record);
  }
  std::vector<VektPlayerPtr> ahead;  // seen here, not yet in the master's list
  for (const VektPlayerPtr& r : Rank)
    if (r && std::none_of(adopted.begin(), adopted.end(), SameAs(r))) ahead.push_back(r);
  Rank = std::move(ahead);
  Rank.insert(Rank.end(), adopted.begin(), adopted.end());
  // Like an earlier death, a death learnt from the list ends nothing: this client's registry may still
  // be filling as the room's objects come.
  if (registry) registry->RegisterParticipants();
}

void PlayerRank::OnDisable() {
  if (NetworkService* n = NetworkService::Of(world()); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

// A registered player who leaves without a death of its own would stay among the standing in the count
// for good, and the round could then only end on time.
void PlayerRank::OnPlayerLeftRoom(const NetPlayer& player) {
  SafeDistanceMapper* registry = Registry();
  if (!registry) return;
  for (const VektPlayerPtr& record : registry->OthersActorsInScene) {
    if (!record || !record->isRealPlayer || record->Name != player.NickName()) continue;
    if (std::any_of(Rank.begin(), Rank.end(), SameAs(record))) return;
    record->isAlive = false;
    AddToList(record);
    return;
  }
}

void PlayerRank::AddEarlierDeath(const VektPlayerPtr& Player) {
  if (!Player) return;
  auto it = std::find_if(Rank.begin(), Rank.end(), SameAs(Player));
  if (it == Rank.end())
    Rank.push_back(Player);
  else if (!(*it)->Actor)
    *it = Player;  // the record of the object that came after the master's list
  Publish();
}

// The room's players that the registry does not hold yet, while this client's own player is still
// aboard the airplane (a player registers once its player object starts): the room's players are
// thrown together, so until then only the bots are registered, and a death among them would pass for the
// last but one. Once the local player is registered, a player still without a copy here (one that came
// into the match under way and never appeared) stands no more than before. One with a death counted in
// its properties is down (its object went before this client came).
int32_t PlayerRank::PlayersNotRegistered() const {
  NetworkService* n = NetworkService::Of(world());
  if (!n) return 0;
  const auto named = [](const std::string& name) {
    return [&name](const VektPlayerPtr& r) { return r && r->Name == name; };
  };
  const auto registered = [&](const std::string& name) {
    return m_SafeDistanceMapper && std::any_of(m_SafeDistanceMapper->OthersActorsInScene.begin(),
                                               m_SafeDistanceMapper->OthersActorsInScene.end(), named(name));
  };
  if (registered(n->NickName())) return 0;
  int32_t count = 0;
  for (const NetPlayer& player : n->PlayerList()) {
    if (PlayerInt(player, PropertiesKeys::DeathsKey) > 0) continue;
    const std::string name = player.NickName();
    if (!registered(name) && std::none_of(Rank.begin(), Rank.end(), named(name))) ++count;
  }
  return count;
}

void PlayerRank::AddToList(const VektPlayerPtr& Player) {
  if (!Player) return;
  auto same = SameAs(Player);
  if (auto it = std::find_if(Rank.begin(), Rank.end(), same); it == Rank.end())
    Rank.insert(Rank.begin(), Player);
  else if (!(*it)->Actor)
    *it = Player;
  Publish();
  SafeDistanceMapper* registry = Registry();
  const int32_t N =
      (registry ? static_cast<int32_t>(registry->OthersActorsInScene.size()) : 0) + PlayersNotRegistered();
  const int32_t i = static_cast<int32_t>(std::find_if(Rank.begin(), Rank.end(), same) - Rank.begin());
  const int32_t rank = N + i - static_cast<int32_t>(Rank.size());
  lastRank_ = rank;
  log().Info("Rank:" + std::to_string(rank));
  NetworkService* n = NetworkService::Of(world());
  if (n && Player->Name == n->NickName()) {
    if (Ranking) Ranking->SetActive(true);
    if (PlayersName) PlayersName->setText(Player->Name);
    if (PlayersRank) PlayersRank->setText(std::to_string(rank) + "/" + std::to_string(N + 1));
  }
  if (rank == 1)
    if (IMatchClock* clock = FindInterface<IMatchClock>(world())) clock->FinishRound();
}

}  // namespace vekt
