/*
 * Builds the rooms the combat tests play in: several clients in one process, each with its own
 * world, joined over one relay. Clients are set up when the room object is constructed; Meet or
 * JoinLate then brings them into the room and loads the map, and only after that can Spawn place a
 * character. Players are matched across worlds by actor number, so a test can act on the owner's
 * copy and read the result on another client's.
 */
#include "combat/combat_fixture.h"

#include "game/match/game_data.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "platform/physics.h"

namespace vekt::test {

namespace {
// The ground box is 1 high and centred at y -0.5, so its top lies at y 0 and a character spawned
// at height 0 stands on it.
constexpr const char* kMap = R"({"objects": [
  {"name": "GameManager", "components": [{"type": "NetworkView", "viewId": 1}, {"type": "kz_GameManager"}]},
  {"name": "Ground", "tag": "Dirt", "layer": "Ground", "position": [0, -0.5, 0],
   "components": [{"type": "BoxCollider", "size": [400, 1, 400]}]},
  {"template": "CombatHUD"}
]})";
}  // namespace

// A null dealer is allowed: the record then has an empty From and a null VektActor.
DamageData Hit(int32_t damage, const VektPlayerPtr& dealer, DamageCause cause, bool head, int32_t gun) {
  DamageData e;
  e.Damage = damage;
  e.From = dealer ? dealer->Name : std::string();
  e.Cause = cause;
  e.isHeadShot = head;
  e.GunID = gun;
  e.VektActor = dealer;
  return e;
}

CombatRoom::CombatRoom(std::vector<std::string> nicks, GameMode mode)
    : nicks_(std::move(nicks)), mode_(mode) {
  for (const std::string& n : nicks_) {
    int index = net.AddClient(n);
    EXPECT_TRUE(SetUpGameClient(net.world(index))) << Dump(net.world(index).log());
  }
}

kz_GameManager& CombatRoom::manager(int i) {
  kz_GameManager* m = world(i).Instance<kz_GameManager>();
  EXPECT_NE(m, nullptr);
  return *m;
}

void CombatRoom::LoadMap(int i) {
  World::Scope scope(world(i));
  LoadScene(world(i), kMap);
  RecordingMode& mode = world(i).CreateObject("Mode").AddComponent<RecordingMode>();
  mode.mode = mode_;
}

bool CombatRoom::Meet(std::vector<int> joiners) {
  if (!net.ConnectAll()) return false;
  RoomOptions options;
  options.customRoomProperties = {{PropertiesKeys::GameModeKey, EnumName(mode_)}};
  if (!net.MeetInRoom("combat", options, 0, joiners)) return false;
  // Clients left out of `joiners` get no map here; JoinLate loads theirs.
  for (int i = 0; i < size(); ++i)
    if (client(i).InRoom()) LoadMap(i);
  Step(2);
  return true;
}

// The callback has to be registered before the join, because the queue must stop inside
// OnJoinedRoom, before messages for objects the map has yet to create are handed out. It is
// removed on failure too, since `pause` dies with this call.
bool CombatRoom::JoinLate(int i) {
  // The queue stops at the join itself, as the lobby stops it before loading the map.
  struct PauseOnJoin : NetCallbacks {
    NetworkService* service = nullptr;
    void OnJoinedRoom() override { service->SetMessageQueueRunning(false); }
  } pause;
  pause.service = &client(i);
  client(i).AddCallbackTarget(&pause);
  bool joined = net.Join(i, "combat");
  client(i).RemoveCallbackTarget(&pause);
  if (!joined) return false;
  LoadMap(i);
  client(i).SetMessageQueueRunning(true);
  return true;
}

GameObject* CombatRoom::Spawn(int i, Vector3 position, float yaw, Team team, const std::string& character) {
  World::Scope scope(world(i));
  kz_GameManager& m = manager(i);
  m.LocalPlayerTeam = team;
  m.playerTeam = team;
  // The team goes out as a player property before the character is instantiated, and the manager's
  // local player is filled in before the first gun is picked up.
  client(i).LocalPlayer().SetCustomProperties({{PropertiesKeys::TeamKey, EnumName(team)}});
  GameObject* player = client(i).Instantiate(character, position, math::Euler(0, yaw, 0), NetArgs(team));
  EXPECT_NE(player, nullptr) << Dump(world(i).log());
  if (!player) return nullptr;
  m.LocalPlayer = player;
  m.LocalActor->Actor = &player->transform();
  m.LocalActor->ActorView = player->GetComponent<NetworkView>();
  m.LocalActor->Team = team;
  GunPickUpData startingGun;  // as the match manager hands it over
  startingGun.ID = kz_GameData::kStartingGunID;
  player->GetComponent<kz_GunManager>()->PickUpGun(startingGun);
  EXPECT_TRUE(StepUntil([&] {
    for (int v = 0; v < size(); ++v)
      if (client(v).InRoom() && !CopyOf(v, i)) return false;
    return true;
  })) << "every client sees "
      << nick(i);
  // Errors logged earlier in any client's world also fail the spawn, not just those it caused.
  for (int v = 0; v < size(); ++v)
    EXPECT_EQ(world(v).log().CountLevel(LogLevel::Error), 0u) << Dump(world(v).log());
  return player;
}

GameObject* CombatRoom::CopyOf(int viewer, int owner) {
  return FindCopyOwnedBy<kz_PlayerHealthManager>(world(viewer), client(owner).LocalPlayer().ActorNumber());
}

kz_PlayerHealthManager& CombatRoom::Health(int viewer, int owner) {
  GameObject* go = CopyOf(viewer, owner);
  EXPECT_NE(go, nullptr) << "client " << viewer << " has no copy of " << nick(owner);
  return *go->GetComponent<kz_PlayerHealthManager>();
}

kz_GunManager& CombatRoom::Guns(int i) {
  return *CopyOf(i, i)->GetComponent<kz_GunManager>();
}

// Reaches only the copies that exist now, inactive ones included; a player spawned later needs
// another call.
void CombatRoom::Unprotect() {
  for (int v = 0; v < size(); ++v)
    for (kz_PlayerHealthManager* h : world(v).FindObjectsOfType<kz_PlayerHealthManager>(true)) {
      h->protecTime = 0;
      h->CancelInvoke("ProtectionTick");
    }
}

kz_Gun& CombatRoom::Give(int i, int32_t gunID) {
  World::Scope scope(world(i));
  kz_GunManager& guns = Guns(i);
  GunPickUpData data;
  data.ID = gunID;
  guns.PickUpGun(data);
  // Picking a gun up does not tell which slot it went to, so the slot is searched for by gun id
  // and then selected.
  for (size_t slot = 0; slot < guns.PlayerEquip.size(); ++slot)
    if (guns.PlayerEquip[slot] && guns.PlayerEquip[slot]->GunID == gunID)
      guns.ChangeCurrentWeapon(int32_t(slot));
  kz_Gun* gun = guns.FindGun(gunID);
  EXPECT_NE(gun, nullptr);
  EXPECT_EQ(guns.GetCurrentGunID(), gunID);
  return *gun;
}

void CombatRoom::LookAt(int i, const Vector3& point) {
  GameObject* player = CopyOf(i, i);
  Transform& body = player->transform();
  Transform* head = body.Find("Head");
  Vector3 flat = point - body.position();
  flat.y = 0;
  // With the height removed the body only turns about the vertical: from the origin, a point at
  // (3, 2, 4) gives (3, 0, 4). A point straight above or below leaves no direction, so the body
  // keeps its yaw. The body turns first because the head is its child and would be carried along.
  if (math::Length(flat) > 1e-4f) body.setRotation(math::LookRotation(flat));
  head->setRotation(math::LookRotation(point - head->position()));
}

// Reads the property as `viewer` holds it, so a test can check that a change reached the other
// clients.
int32_t CombatRoom::Prop(int viewer, int owner, const char* key) {
  NetPlayer p = client(viewer).PlayerByActor(client(owner).LocalPlayer().ActorNumber());
  return PlayerInt(p, key);
}

std::vector<std::string> CombatRoom::Feed(int i) {
  std::vector<std::string> out;
  kz_KillFeed* feed = world(i).Instance<kz_KillFeed>();
  if (!feed) return out;
  for (const KillFeed& e : feed->entries()) out.push_back(feed->Line(e));
  return out;
}

}  // namespace vekt::test
