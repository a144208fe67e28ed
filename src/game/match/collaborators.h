// What the match manager needs of the subsystems that stand around it: the transport airplane, the
// match clock, the new player's gun manager and settings, and the kill feed. Each is an interface the
// subsystem's component implements; the manager finds the component in the scene (or on the player
// object) and skips the step when there is none, so a map can run without an airplane and the match
// spine can be tested before those subsystems exist.
#pragma once

#include <string>

#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

// The transport airplane of a battle-royale map.
class IMatchAirplane {
 public:
  virtual ~IMatchAirplane() = default;
  // Starts the players' flight; acts on the master client only.
  virtual void initialize() = 0;
  // The local player has left the airplane (thrown out or jumped).
  virtual bool PlayerSpawned() const = 0;
  virtual void SetPlayerSpawned(bool spawned) = 0;
  // The players' throw has come: nobody rides any more, and a player who chooses a team now goes out
  // at once.
  virtual bool ThrowCame() const { return false; }
  // Where a player leaving the airplane now appears (the airplane's world position).
  virtual Vector3 JumpPosition() const = 0;
};

// The match clock.
class IMatchClock {
 public:
  virtual ~IMatchClock() = default;
  // The clock has started once.
  virtual bool Initialized() const = 0;
  // Starts the clock or the start countdown (the master at start; a late joiner on the master's sync).
  virtual void Init() = 0;
  // The awaited players are in: the master resets the reference and tells everyone to start.
  virtual void InitAfterWait() = 0;
  virtual void SetTimeState(RoomTimeState state, bool sync) = 0;
  // Ends the round: the round-end event at every call, the rest of the ending once. Every way a round
  // can end (time, the kill goal, the last participant standing) comes here.
  virtual void FinishRound() = 0;
};

// The battle royale's placement list: every death is entered on every client.
class IPlacementList {
 public:
  virtual ~IPlacementList() = default;
  virtual void AddToList(const VektPlayerPtr& player) = 0;
  // A death that came before this client's copy of the participant started (its map loaded late, or
  // it joined after the death): counted among the dead, without a placement of its own.
  virtual void AddEarlierDeath(const VektPlayerPtr& /*player*/) {}
};

// The gun manager of a player object: takes the starting gun.
class IGunReceiver {
 public:
  virtual ~IGunReceiver() = default;
  virtual void PickUpGun(const GunPickUpData& data) = 0;
};

// The settings of a player object: the point that others aim at.
class IAimPositionSource {
 public:
  virtual ~IAimPositionSource() = default;
  virtual Transform* AimPositionReference() const = 0;
};

// The kill feed's network messages used outside the kill credit.
class IKillFeedSender {
 public:
  virtual ~IKillFeedSender() = default;
  // A highlight line "{killer} {message}" in the colour of `team`, shown on every client.
  virtual void SendTeamHighlightMessage(const std::string& killer, const std::string& message, Team team) = 0;
};

// A reference to a component through one of its interfaces; empty once the component is destroyed.
template <class I>
class InterfaceRef {
 public:
  InterfaceRef() = default;
  InterfaceRef(I* target) { Set(target); }
  void Set(I* target) {
    target_ = target;
    component_ = dynamic_cast<Component*>(target);
  }
  I* get() const { return component_ ? target_ : nullptr; }
  // The component behind the interface; null once it is destroyed.
  Component* component() const { return component_.get(); }
  I* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    target_ = nullptr;
    component_.reset();
  }

 private:
  I* target_ = nullptr;
  Ref<Component> component_;
};

// The first active component of `world` implementing I; null when there is none.
template <class I>
I* FindInterface(World& world) {
  return world.FindObjectOfType<I>();
}

// The first component implementing I on `object` or its children (inactive ones too).
template <class I>
I* FindInterfaceIn(GameObject& object) {
  return object.GetComponentInChildren<I>(true);
}

}  // namespace vekt
