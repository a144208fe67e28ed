/*
 * Makes three bot components known to the content registry, tying each type and a chosen set of
 * its fields to the text names that content files use. The names are plain strings apart from the
 * members, so a member can be renamed by changing its pointer alone, while a changed string no
 * longer matches the files that use it.
 */
#include "game/bots/bots_setup.h"

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "platform/content.h"

namespace vekt {

void RegisterBotContent(ContentRegistry& r) {
  r.Register<kz_AIMananger>("kz_AIMananger")
      .Field("RespawnBots", &kz_AIMananger::RespawnBots)
      .Field("NavCellSize", &kz_AIMananger::NavCellSize)
      .Field("NavTileSize", &kz_AIMananger::NavTileSize);
  // Agent, LastActorEnemy and the repeating damage are left out: they are the running state of one
  // bot, not something to set in content.
  r.Register<kz_AIShooterHealth>("kz_AIShooterHealth")
      .Field("Health", &kz_AIShooterHealth::Health)
      .Field("DeathIcon", &kz_AIShooterHealth::DeathIcon);
  r.Register<kz_AIShooterAgent>("kz_AIShooterAgent")
      .Field("AimError", &kz_AIShooterAgent::AimError)
      .Field("ReactionTime", &kz_AIShooterAgent::ReactionTime)
      .Field("ViewDistance", &kz_AIShooterAgent::ViewDistance)
      .Field("FireDistance", &kz_AIShooterAgent::FireDistance)
      .Field("KeepDistance", &kz_AIShooterAgent::KeepDistance)
      .Field("WalkSpeed", &kz_AIShooterAgent::WalkSpeed)
      .Field("RunSpeed", &kz_AIShooterAgent::RunSpeed)
      .Field("TurnSpeed", &kz_AIShooterAgent::TurnSpeed)
      .Field("ThinkInterval", &kz_AIShooterAgent::ThinkInterval)
      .Field("MoveInterval", &kz_AIShooterAgent::MoveInterval)
      .Field("TravelMoveInterval", &kz_AIShooterAgent::TravelMoveInterval)
      .Field("GunID", &kz_AIShooterAgent::GunID)
      .Field("MagazineSize", &kz_AIShooterAgent::MagazineSize)
      .Field("LootReach", &kz_AIShooterAgent::LootReach)
      .Field("BurstLength", &kz_AIShooterAgent::BurstLength)
      .Field("BurstPause", &kz_AIShooterAgent::BurstPause)
      .Field("BulletName", &kz_AIShooterAgent::BulletName)
      .Field("AimTarget", &kz_AIShooterAgent::AimTarget)
      .Field("Eyes", &kz_AIShooterAgent::Eyes);
}

}  // namespace vekt
