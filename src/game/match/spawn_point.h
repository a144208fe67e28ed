// A spawn point of a map: a place, a team, and the radius of random scatter around it. When enabled
// it files itself with the match manager by team.
#pragma once

#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

class kz_GameManager;

class kz_SpawnPoint : public Component {
 public:
  ::vekt::Team m_Team = ::vekt::Team::All;
  float SpawnSpace = 3.0f;      // radius of the scatter, metres
  Ref<kz_GameManager> Manager;  // the scene's manager when empty

  void OnEnable() override;
};

}  // namespace vekt
