/*
 * Carries a supply drop from the throw to the blast. A thrown marker waits, then raises a kit
 * event on the shared event handler; the dispatcher listens on that handler's onKitAir and sends
 * the call to the room, or runs it directly when there is no room. StartDelivery then creates a
 * carrier object, whose Dispatch fixes the timing and starts the coroutine that grows the marker,
 * lowers the package and creates the delivered object. kz_ArrivalExplosion stands apart and does
 * its work once, in Start.
 */
#include "game/loot/drops.h"

#include <algorithm>

#include "game/combat/health_manager.h"
#include "game/loot/inventory.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/ui/text_format.h"
#include "platform/physics.h"

namespace vekt {

// Keys must be sorted by time. Outside them the first or last value holds. With keys (0, 0) and
// (0.5, 1), a time of 0.25 gives 0 + 1 * 0.25 / 0.5 = 0.5. Where two keys share a time, the value
// at that time is the first one's.
float DropCurve::Evaluate(float t) const {
  if (keys.empty()) return t;
  if (t <= keys.front().x) return keys.front().y;
  for (size_t i = 1; i < keys.size(); ++i)
    if (t <= keys[i].x) {
      const Vector2& a = keys[i - 1];
      const Vector2& b = keys[i];
      float span = b.x - a.x;
      return span <= 0 ? b.y : a.y + (b.y - a.y) * (t - a.x) / span;
    }
  return keys.back().y;
}

// ---------------------------------------------------------------------------------------------
// kz_DropDispacher

void kz_DropDispacher::Awake() {
  // A view assigned beforehand is kept. The name registered below must match the one SendDevilery
  // passes to RPC.
  if (!m_NetworkView) m_NetworkView = GetComponent<NetworkView>();
  if (m_NetworkView)
    m_NetworkView->RegisterRpc("RpcKitDelivery", this, &kz_DropDispacher::RpcKitDelivery);
  else
    log().Error("The drop dispatcher has no network view: drops reach no other client");
}

void kz_DropDispacher::OnEnable() {
  // The subscription is keyed by this component, and OnDisable removes it by the same key, so a
  // disabled dispatcher starts no deliveries from events.
  kz_EventHandler::Of(world()).onKitAir.Subscribe(
      *this, [this](const Vector3& position, int type) { SendDevilery(position, type); });
}

void kz_DropDispacher::OnDisable() {
  kz_EventHandler::Of(world()).onKitAir.Unsubscribe(this);
}

void kz_DropDispacher::SendCrateDevilery(const Vector3& position) {
  // The upper bound is exclusive: with five drops the result is 2, 3 or 4. The list needs at least
  // three entries for a crate to be available.
  int32_t kitID = world().random().Range(kFirstCrateKit, static_cast<int>(AvailableDrops.size()));
  SendDevilery(position, kitID);
}

void kz_DropDispacher::SendDevilery(const Vector3& position, int32_t kitID) {
  NetworkService* n = NetworkService::Of(world());
  if (m_NetworkView && n && n->InRoom()) {
    // Through the relay, so deliveries (and the crates they bring) start in one order everywhere.
    m_NetworkView->RPC("RpcKitDelivery", Rpc::AllViaServer(), position, kitID);
    return;
  }
  // Without a room the handler is called directly, with the local player as sender if a network
  // service exists.
  NetMessageInfo local;
  if (n) local.sender = n->LocalPlayer();
  RpcKitDelivery(position, kitID, local);
}

void kz_DropDispacher::RpcKitDelivery(Vector3 position, int32_t kitID, const NetMessageInfo& info) {
  // A refused delivery raises no signal. A call without a sender, as made when there is no network
  // service, counts as coming from the master. Deliveries started through StartDelivery alone are
  // not signalled.
  if (StartDelivery(position, kitID))
    onDelivery.Invoke(position, kitID, !info.sender || info.sender.IsMasterClient());
}

kz_DropDelivery* kz_DropDispacher::StartDelivery(const Vector3& position, int32_t kitID, float landIn) {
  // The id can come from a remote call or an event, so it is checked before it indexes the list.
  // An entry without a template is refused as well.
  if (kitID < 0 || kitID >= static_cast<int32_t>(AvailableDrops.size()) ||
      AvailableDrops[static_cast<size_t>(kitID)].Prefab.empty()) {
    log().Error("No drop with kit id " + std::to_string(kitID) + " in AvailableDrops");
    return nullptr;
  }
  const std::string& deliveryTemplate = kitID < kFirstCrateKit ? DropDeliveryPrefab : CrateDeliveryPrefab;
  // The dispatcher's own position is only a starting place; Dispatch moves the carrier to the
  // landing point.
  GameObject* go = world().Instantiate(deliveryTemplate, transform().position(), math::Identity());
  kz_DropDelivery* delivery = go ? go->GetComponent<kz_DropDelivery>() : nullptr;
  if (!delivery) {
    log().Error("The delivery template \"" + deliveryTemplate + "\" has no kz_DropDelivery");
    if (go) world().Destroy(go);
    return nullptr;
  }
  delivery->KitID = kitID;
  delivery->Dispatch(position, DeliveryTime, AvailableDrops[static_cast<size_t>(kitID)].Prefab, landIn);
  return delivery;
}

// ---------------------------------------------------------------------------------------------
// kz_DropDelivery

void kz_DropDelivery::Dispatch(const Vector3& position, float deliveryTime, const std::string& prefab,
                               float landIn) {
  InstacePrefab = prefab;
  DeliveryTime = deliveryTime;
  markerTime_ = kMarkerTime;
  landingWait_ = kLandingWait;
  if (landIn >= 0) {
    // Joined while it was in the air: the rest of the way in the time left.
    markerTime_ = 0;
    // The landing wait is served first and the descent gets what remains. With landIn 4 the
    // package sinks for 2.5 seconds and waits 1.5; with landIn 1 it waits 1 second and the descent
    // takes a single step.
    landingWait_ = std::min(kLandingWait, landIn);
    DeliveryTime = std::max(0.0f, landIn - landingWait_);
  }
  // The sum of the three phases: a fresh call with a DeliveryTime of 10 lands 2 + 10 + 1.5 = 13.5
  // seconds from now. The coroutine advances in whole frames, so the object may appear slightly
  // off this time.
  landsAt_ = world().time().timeAsDouble + markerTime_ + DeliveryTime + landingWait_;
  if (!lineRender) lineRender = transform().Find("Beam");
  calledAt_ = position;
  target_ = position + Vector3(0, -0.1f, 0);
  transform().setPosition(target_);
  if (PackageHolder) PackageHolder->setPosition(target_ + math::Up() * kDropHeight);
  if (CircleTransform) CircleTransform->setLocalScale({0, 0, 0});
  LineEnd = {0, 0, 0};
  if (TimeText) TimeText->gameObject().SetActive(false);
  run_ = StartCoroutine(Deliver());
}

Task kz_DropDelivery::Deliver() {
  // The marker grows.
  float p = 0;
  while (true) {
    // A marker time of 0 gives p = 1 in the first pass, so the full-size marker is set and the
    // loop left without waiting a frame.
    p = markerTime_ > 0 ? std::min(1.0f, p + world().time().deltaTime / markerTime_) : 1.0f;
    float size = LineExpandCurve.Evaluate(p);
    if (CircleTransform) CircleTransform->setLocalScale(Vector3(3, 3, 3) * size);
    // Beam and circle share one curve value: at 0.5 the beam is 250 high and the circle has scale
    // 1.5.
    LineEnd = {0, kDropHeight * size, 0};
    if (p >= 1) break;
    co_await NextFrame{};
  }
  // The package comes down.
  p = 0;
  if (CircleTransform)
    if (Animator* a = CircleTransform->gameObject().GetComponent<Animator>()) a->setEnabled(true);
  Vector3 start = PackageHolder ? PackageHolder->position() : target_;
  if (TimeText) TimeText->gameObject().SetActive(true);
  while (true) {
    co_await NextFrame{};
    // A descent time of 0 completes in one step and avoids the division. With 10 seconds and
    // frames of 0.02, each step adds 0.002.
    float step = DeliveryTime > 0 ? world().time().deltaTime / DeliveryTime : 1.0f;
    p = std::min(1.0f, p + step);
    // The unclamped blend lets curve values outside 0 to 1 carry the package past either end. The
    // curve has to finish at 1 for the package to rest on the target.
    if (PackageHolder)
      PackageHolder->setPosition(math::LerpUnclamped(start, target_, m_DropCurve.Evaluate(p)));
    // Counts the descent only: at p = 0.25 of 10 seconds it shows 7.5 left, and it reaches zero
    // before the landing wait begins.
    float left = DeliveryTime - DeliveryTime * p;
    if (TimeText) TimeText->setText(FormatText("{0:00}:{1:00}", 0, left));
    if (p >= 1) break;
  }
  // Landing.
  co_await Seconds{landingWait_};
  if (!DeliveryEffect.empty()) world().Instantiate(DeliveryEffect, target_, math::Identity());
  // A missing template is logged, but the sound and the removal of the carrier below still happen.
  if (InstacePrefab.empty()) {
    log().Error("No kit instance");
  } else if (GameObject* go = world().Instantiate(InstacePrefab, target_, math::Identity())) {
    delivered_ = go;
    if (PlayerInventory* crate = go->GetComponent<PlayerInventory>()) crate->SourceTemplate = InstacePrefab;
  }
  if (!DropSound.empty()) AudioSource::PlayClipAtPoint(world(), DropSound, target_, 1.0f);
  // Comes last because the steps above still use this object's fields.
  world().Destroy(&gameObject());
}

float kz_DropDelivery::SecondsToLanding() const {
  return static_cast<float>(std::max(0.0, landsAt_ - world().time().timeAsDouble));
}

// ---------------------------------------------------------------------------------------------
// kz_DropCaller and kz_ThrowKits

void kz_DropCaller::SetUp(int32_t kitToCall, float delay) {
  KitID = kitToCall;
  Invoke("CallKit", delay, [this] {
    // Read when the delay ends, since the marker has been pushed by the throw and has moved
    // meanwhile.
    Vector3 at = transform().position();
    kz_EventHandler::Of(world()).KitAirEvent(at, KitID);
    if (!DestroyEffect.empty()) world().Instantiate(DestroyEffect, at, math::Identity());
    world().Destroy(&gameObject());
  });
}

void kz_ThrowKits::Awake() {
  if (TouchButton)
    TouchButton->onClick.AddListener([self = Ref<kz_ThrowKits>(this)] {
      if (self) self->Throw();
    });
}

void kz_ThrowKits::Update() {
  NetworkView* v = GetComponentInParent<NetworkView>();
  // A thrower under no network view is treated as the local player's own.
  if (v && !v->IsMine()) return;
  if (!world().input().GetKeyDown(ThrowKey)) return;
  Throw();
}

bool kz_ThrowKits::Throw() {
  if (AmountOfKits < 1 || DropCallerPrefab.empty()) return false;
  AmountOfKits -= 1;
  Vector3 at = InstancePoint ? InstancePoint->position() : transform().position();
  GameObject* marker = world().Instantiate(DropCallerPrefab, at, math::Identity());
  if (!marker) return false;
  if (kz_DropCaller* caller = marker->GetComponent<kz_DropCaller>()) caller->SetUp(ClassKit, CallDelay);
  // The push follows the root's facing, not that of InstancePoint.
  if (Rigidbody* rb = marker->GetComponent<Rigidbody>())
    rb->AddForce(transform().root().forward() * ForceImpulse, ForceMode::Impulse);
  if (!SpawnSound.empty()) AudioSource::PlayClipAtPoint(world(), SpawnSound, transform().position(), 1.0f);
  return true;
}

// ---------------------------------------------------------------------------------------------
// kz_ArrivalExplosion

void kz_ArrivalExplosion::Start() {
  Vector3 center = transform().position();
  PresentationLog::Of(world()).Record(world(), "effect", Type == ExplosionType::Shake ? "shake" : "explosion",
                                      &gameObject(), center);
  // The effect is recorded above this test, so a harmless shake still leaves its entry.
  if (Type == ExplosionType::Shake && !kz_GameData::Of(world()).ArriveKitsCauseDamage) return;
  kz_GameManager* gm = kz_GameManager::Instance();
  GameObject* player = gm ? gm->LocalPlayer.get() : nullptr;
  kz_PlayerHealthManager* health = player ? player->GetComponent<kz_PlayerHealthManager>() : nullptr;
  // A radius of 0 or less would make the division below meaningless, so it hurts nobody.
  if (!health || Radius <= 0) return;
  // Damage falls off linearly and is cut to a whole number. With 30 damage and radius 4, a
  // distance of 1 gives 30 * 0.75 = 22.5, so 22; at 3.9 the 0.75 left becomes 0 and no hit is
  // sent.
  float distance = math::Distance(player->transform().position(), center);
  int32_t damage =
      static_cast<int32_t>(static_cast<float>(Damage) * (1.0f - std::min(distance / Radius, 1.0f)));
  if (damage <= 0) return;
  DamageData e;
  e.Damage = damage;
  e.Cause = DamageCause::Explosion;
  e.From = NetworkService::Of(world()) ? NetworkService::Of(world())->NickName() : std::string();
  // Holds the blast centre as a world position, not a unit vector.
  e.Direction = center;
  health->GetDamage(e);
}

}  // namespace vekt
