// The settings of a player object: which parts belong to the owner's copy only (the first-person view
// and guns) and which to the copies others see, the point others aim at, and the participant record
// of a remote player, announced through the event hub when its object appears.
#pragma once

#include <string>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

class kz_PlayerSettings : public Component, public IAimPositionSource {
 public:
  Ref<Transform> AimPosition;               // the point others aim at; the object itself when empty
  std::vector<Ref<GameObject>> LocalOnly;   // switched off on the copies others see
  std::vector<Ref<GameObject>> RemoteOnly;  // switched off on the owner's copy

  Transform* AimPositionReference() const override;
  bool isMine() const;
  // The remote player's record as announced (empty on the owner's copy).
  const VektPlayerPtr& record() const { return record_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  VektPlayerPtr record_;
};

}  // namespace vekt
