// Supplies from the sky: a player's thrown kit call and the airplane's crate drops.
//
// One networked call ("RpcKitDelivery", position and kit id, to every client through the relay) per
// drop; every client then plays the same delivery by its own clock: a marker circle and beam grow at
// the landing point (2 s), a package sinks from 500 m above it with a countdown (DeliveryTime), and
// 1.5 s after touching down the delivered object appears. Kit ids 0 and 1 are kits, 2 and above
// crates, which register themselves as inventories of kind Crate when they start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/match/airplane_links.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

// A curve through (time, value) keys, linear between them; without keys the value is the time.
struct DropCurve {
  std::vector<Vector2> keys;
  float Evaluate(float t) const;
};

struct DropInfo {
  std::string Name;
  std::string Prefab;  // the delivered template
};

class kz_DropDelivery;

class kz_DropDispacher : public Component, public IAirDrops {
 public:
  std::string DropDeliveryPrefab;
  std::string CrateDeliveryPrefab;
  float DeliveryTime = 10;
  std::vector<DropInfo> AvailableDrops;
  Ref<NetworkView> m_NetworkView;

  // Every delivery this client starts: (position, kit id, from the master client).
  Signal<const Vector3&, int32_t, bool> onDelivery;

  // A random crate (kit 2 .. AvailableDrops − 1) at `position`; the airplane's drop, on the master.
  void SendCrateDevilery(const Vector3& position) override;
  Signal<const Vector3&, int32_t, bool>& Deliveries() override { return onDelivery; }
  void SendDevilery(const Vector3& position, int32_t kitID);
  void RpcKitDelivery(Vector3 position, int32_t kitID, const NetMessageInfo& info);
  // Starts the delivery of kit `kitID` at `position` on this client only; with `landIn` ≥ 0 it comes
  // down at once and lands in that many seconds (a late joiner's copy of one already in the air).
  // Null (logged) for a kit id outside AvailableDrops or a template without a delivery.
  kz_DropDelivery* StartDelivery(const Vector3& position, int32_t kitID, float landIn = -1);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
};

class kz_DropDelivery : public Component {
 public:
  static constexpr float kDropHeight = 500;
  static constexpr float kMarkerTime = 2;
  static constexpr float kLandingWait = 1.5f;

  Ref<Transform> PackageHolder;
  Ref<Transform> CircleTransform;
  std::string DeliveryEffect;
  Ref<Text> TimeText;
  DropCurve m_DropCurve;
  DropCurve LineExpandCurve;
  std::string DropSound;
  float DeliveryTime = 4;
  std::string InstacePrefab;
  Ref<Transform> lineRender;
  // The beam's second point, in the beam's own space.
  Vector3 LineEnd{0, 0, 0};

  // The kit id of AvailableDrops this delivery brings (-1 when not started by the dispatcher).
  int32_t KitID = -1;

  // With `landIn` ≥ 0 the marker is up at once and the package lands in `landIn` seconds.
  void Dispatch(const Vector3& position, float deliveryTime, const std::string& prefab, float landIn = -1);
  bool delivering() const { return IsRunning(run_); }
  // Where it was called (the package comes down a little below).
  const Vector3& calledAt() const { return calledAt_; }
  // Seconds until the package lands (0 once it has).
  float SecondsToLanding() const;
  // The object delivered at landing (null before, or when the template was empty).
  GameObject* delivered() const { return delivered_.get(); }

 private:
  Task Deliver();
  CoroutineHandle run_;
  Vector3 target_{0, 0, 0};
  Vector3 calledAt_{0, 0, 0};
  Ref<GameObject> delivered_;
  float markerTime_ = kMarkerTime;
  float landingWait_ = kLandingWait;
  double landsAt_ = 0;  // the World's time of the landing
};

// The thrown call marker: after `delay` seconds it calls the kit where it lies.
class kz_DropCaller : public Component {
 public:
  std::string DestroyEffect;
  int32_t KitID = 0;
  void SetUp(int32_t kitToCall, float delay);
};

// The player's kit thrower: J (or its touch button) throws a call marker while kits are left.
class kz_ThrowKits : public Component {
 public:
  Key ThrowKey = Key::J;
  int32_t AmountOfKits = 3;
  float ForceImpulse = 500;
  float CallDelay = 1.4f;
  std::string DropCallerPrefab;
  Ref<Transform> InstancePoint;
  std::string SpawnSound;
  int32_t ClassKit = 0;  // the kit of the player's class
  Ref<Button> TouchButton;

  // One throw; false when no kit is left or there is no marker template.
  bool Throw();

  void Awake() override;
  void Update() override;
};

// The arrival effect's blast. Each client judges it for its own player only, so a victim is hurt once
// however many clients play the delivery. A mere shake hurts nobody unless arriving kits are set to
// cause damage (the game setting ArriveKitsCauseDamage).
enum class ExplosionType : int32_t { Normal = 0, Shake = 1 };
template <>
struct EnumMembers<ExplosionType> {
  static constexpr EnumMember<ExplosionType> list[] = {{"Normal", ExplosionType::Normal},
                                                       {"Shake", ExplosionType::Shake}};
};

class kz_ArrivalExplosion : public Component {
 public:
  ExplosionType Type = ExplosionType::Shake;
  float Radius = 4;
  int32_t Damage = 30;  // at the centre, none at the edge

  void Start() override;
};

}  // namespace vekt
