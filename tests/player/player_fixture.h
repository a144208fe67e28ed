// Player tests: the combat room fixture (clients of one relay, a flat map with its ground's top at
// y = 0, the real character templates), with the local player of a client played through
// ScriptedPlayer, the same input path the autopilot uses.
#pragma once

#include <memory>

#include "combat/combat_fixture.h"
#include "game/player/first_person_controller.h"
#include "game/player/player_input.h"
#include "game/player/player_network.h"

namespace vekt::test {

// One client's player, spawned, landed, unprotected, and played by a ScriptedPlayer.
struct PlayedPlayer {
  PlayedPlayer(CombatRoom& room, int i, Vector3 at = {0, 0, 0}) : room(room), index(i) {
    player = room.Spawn(i, at);
    room.Unprotect();
    pilot = std::make_unique<ScriptedPlayer>(room.world(i));
    EXPECT_TRUE(room.StepUntil([&] { return controller().haslanding && controller().hasTouchGround; }, 120));
  }
  kz_FirstPersonController& controller() const { return *player->GetComponent<kz_FirstPersonController>(); }
  kz_PlayerHealthManager& health() const { return *player->GetComponent<kz_PlayerHealthManager>(); }
  Vector3 position() const { return player->transform().position(); }
  size_t Sounds(const char* clip) const {
    return PresentationLog::Of(room.world(index)).Count("sound", clip);
  }

  CombatRoom& room;
  int index;
  GameObject* player = nullptr;
  std::unique_ptr<ScriptedPlayer> pilot;
};

}  // namespace vekt::test
