#include "game/match/safe_distance_mapper.h"

#include <algorithm>
#include <cmath>

#include "game/match/game_manager.h"

namespace vekt {

namespace {
// Horizontal position: the height set to 0.
Vector3 Flat(Vector3 v) {
  v.y = 0;
  return v;
}

// Horizontal distance of `p` from the horizontal position `centre` (the same sum as the distance of
// the 3D vectors with both heights set to 0). Also answers p's horizontal position in `flat`.
inline float FlatDistance(const Vector3& p, const Vector3& centre, Vector3& flat) {
  const float x = p.x, z = p.z;
  flat = Vector3(x, 0, z);
  const float dx = x - centre.x, dz = z - centre.z;
  return std::sqrt(dx * dx + dz * dz);
}
}  // namespace

SafeDistanceMapper* SafeDistanceMapper::nstance() {
  return CurrentInstance<SafeDistanceMapper>();
}

void SafeDistanceMapper::Awake() {
  world().SetInstance(this);
}

void SafeDistanceMapper::Update() {
  RegisterParticipants();
  if (Second != 0) {
    Second = std::max(0.0f, Second - world().time().deltaTime);
    return;
  }
  CheckNow();
  Second = 1;
}

void SafeDistanceMapper::Register(const VektPlayerPtr& record) {
  seen_.insert(record.get());
  // A participant known without an object (dead before this client came) whose object has come after
  // all: one entry, now with the object.
  auto same = std::find_if(OthersActorsInScene.begin(), OthersActorsInScene.end(),
                           [&](const VektPlayerPtr& r) { return r && !r->Actor && r->Name == record->Name; });
  if (same != OthersActorsInScene.end())
    *same = record;
  else
    OthersActorsInScene.push_back(record);
  Transform* actor = record->Actor.get();
  if (!actor) return;  // stays in the registry, in neither health list
  GameObject& body = actor->gameObject();
  if (body.CompareTag("AI")) {
    if (IZoneBotHealth* bot = body.GetComponent<IZoneBotHealth>()) AllBotsInGame.emplace_back(bot);
  } else if (body.CompareTag("Player")) {
    if (auto* health = body.GetComponent<IZonePlayerHealth>()) AllPlayersInGame.emplace_back(health);
  }
}

void SafeDistanceMapper::RegisterParticipants() {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  if (!manager) return;
  const VektPlayerPtr& local = manager->LocalActor;
  if (local && local->Actor && !Known(local.get())) {
    OthersActorsInScene.push_back(local);
    seen_.insert(local.get());
    if (auto* health = local->Actor->gameObject().GetComponent<IZonePlayerHealth>())
      AllPlayersInGame.emplace_back(health);
  }
  for (const VektPlayerPtr& record : manager->OthersActorsInScene)
    if (record && !Known(record.get())) Register(record);
}

void SafeDistanceMapper::FillHit() {
  info.Damage = Damage;
  info.Direction = transform().localPosition();
  info.Cause = DamageCause::FallDamage;
}

void SafeDistanceMapper::CheckNow() {
  Transform& zone = transform();
  // The zone's scale x is its diameter.
  const float radius = zone.localScale().x * 0.5f;
  const Vector3 zoneWorld = Flat(zone.position());
  const Vector3 zoneLocal = Flat(zone.localPosition());
  int outside = 0;
  // The last measure is kept in ImportantVector and PlayerDistance, written once at the end.
  Vector3 lastFlat = ImportantVector;
  float lastDistance = PlayerDistance;

  // The bodies are looked up once per entry, when it is first checked.
  for (size_t i = playerBodies_.size(); i < AllPlayersInGame.size(); ++i) {
    Component* player = AllPlayersInGame[i].component();
    playerBodies_.push_back(player ? &player->transform() : nullptr);
  }

  // By index: a hit runs "SyncDamage" here at once, and nothing it sets off may shift the list.
  for (size_t i = 0; i < AllPlayersInGame.size(); ++i) {
    IZonePlayerHealth* player = AllPlayersInGame[i].get();
    if (!player) continue;
    const float distance = FlatDistance(playerBodies_[i]->localPosition(), zoneWorld, lastFlat);
    lastDistance = distance;
    if (distance < radius) {
      if (!player->InSafeArea) player->InSafeArea = true;  // most checks change nothing
      continue;
    }
    player->InSafeArea = false;
    ++outside;
    ImportantVector = lastFlat;
    PlayerDistance = lastDistance;
    FillHit();
    player->GetDamage(info);
  }

  // Bots are measured against the zone's local position.
  for (size_t i = 0; i < AllBotsInGame.size(); ++i) {
    IZoneBotHealth* bot = AllBotsInGame[i].get();
    if (!bot) continue;
    const float distance =
        FlatDistance(AllBotsInGame[i].component()->transform().localPosition(), zoneLocal, lastFlat);
    lastDistance = distance;
    if (distance < radius) {
      bot->InSafeArea = true;
      continue;
    }
    bot->InSafeArea = false;
    ++outside;
    FillHit();  // the same zone hit as a player's, whether or not a player was hit before
    bot->DoRepetingDamage(Damage, info);
  }
  ImportantVector = lastFlat;
  PlayerDistance = lastDistance;
  outsideAtLastCheck_ = outside;
  ++checks_;
}

}  // namespace vekt
