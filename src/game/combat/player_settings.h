// The settings of a player object: which parts belong to the owner's copy only (the first-person view
// and guns) and which to the copies others see, and the point others aim at. (A remote player's
// participant record is the player network component's, game/player/player_network.h.)
#pragma once

#include <vector>

#include "game/match/collaborators.h"
#include "platform/engine.h"

namespace vekt {

class kz_PlayerSettings : public Component, public IAimPositionSource {
 public:
  Ref<Transform> AimPosition;               // the point others aim at; the object itself when empty
  std::vector<Ref<GameObject>> LocalOnly;   // switched off on the copies others see
  std::vector<Ref<GameObject>> RemoteOnly;  // switched off on the owner's copy

  Transform* AimPositionReference() const override;
  bool isMine() const;

  void Awake() override;
};

}  // namespace vekt
