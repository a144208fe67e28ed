/*
 * Switches off, on waking, the parts of a player object that do not belong to this copy, and
 * supplies its aim point.
 */
#include "game/combat/player_settings.h"

#include "game/combat/links.h"

namespace vekt {

bool kz_PlayerSettings::isMine() const {
  return IsOwnersCopy(*this);
}

Transform* kz_PlayerSettings::AimPositionReference() const {
  // The assigned field wins over a child named "AimPosition".
  if (AimPosition) return AimPosition.get();
  Transform* t = transform().Find("AimPosition");
  return t ? t : &transform();
}

void kz_PlayerSettings::Awake() {
  bool mine = isMine();
  for (const Ref<GameObject>& go : mine ? RemoteOnly : LocalOnly)
    if (go) go->SetActive(false);
}

}  // namespace vekt
