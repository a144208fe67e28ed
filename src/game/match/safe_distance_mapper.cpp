#include "game/match/safe_distance_mapper.h"

#include <algorithm>

#include "game/match/game_manager.h"

namespace vekt {

namespace {
// Horizontal position: the height set to 0.
Vector3 Flat(Vector3 v) {
  v.y = 0;
  return v;
}
}  // namespace

SafeDistanceMapper* SafeDistanceMapper::nstance(World& world) {
  return world.Instance<SafeDistanceMapper>();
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
  OthersActorsInScene.push_back(record);
  seen_.insert(record.get());
  Transform* actor = record->Actor.get();
  if (!actor) return;  // stays in the registry, in neither health list
  GameObject& body = actor->gameObject();
  if (body.CompareTag("AI")) {
    if (IZoneBotHealth* bot = FindInterfaceIn<IZoneBotHealth>(body)) AllBotsInGame.emplace_back(bot);
  }
}

void SafeDistanceMapper::RegisterParticipants() {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  if (!manager) return;
  const VektPlayerPtr& local = manager->LocalActor;
  if (local && local->Actor && !Known(local.get())) Register(local);
  for (const VektPlayerPtr& record : manager->OthersActorsInScene)
    if (record && !Known(record.get())) Register(record);
}

void SafeDistanceMapper::CheckNow() {
  Transform& zone = transform();
  const float radius = zone.localScale().x * 0.5f;
  int outside = 0;

  const Vector3 zoneLocal = Flat(zone.localPosition());
  for (const InterfaceRef<IZoneBotHealth>& ref : AllBotsInGame) {
    IZoneBotHealth* bot = ref.get();
    if (!bot) continue;
    const Transform& t = dynamic_cast<const Component*>(bot)->transform();
    ImportantVector = Flat(t.localPosition());
    PlayerDistance = math::Distance(ImportantVector, zoneLocal);
    if (PlayerDistance < radius) {
      bot->InSafeArea = true;
      continue;
    }
    bot->InSafeArea = false;
    ++outside;
  }
  outsideAtLastCheck_ = outside;
  ++checks_;
}

}  // namespace vekt
