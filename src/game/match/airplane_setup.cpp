/*
 * Ties the airplane's speeds and object links to named content-file fields.
 */
#include "game/match/airplane.h"
#include "game/match/content_links.h"
#include "game/match/game_manager.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

void RegisterAirplaneContent(ContentRegistry& r) {
  // Range has no entry because Awake overwrites it with fixed fractions.
  r.Register<AirplaneFunction>("AirplaneFunction")
      .Field("Speed", &AirplaneFunction::Speed)
      .Field("Manager", &AirplaneFunction::Manager)
      .Field("PlaneCamera", &AirplaneFunction::PlaneCamera)
      .Field("Speeds", &AirplaneFunction::Speeds)
      .Field("Wings", &AirplaneFunction::Wings)
      .Field("m_NetworkView", &AirplaneFunction::m_NetworkView)
      .Custom("m_DropDispacher", [](AirplaneFunction& a, const Json& v, ContentContext& ctx) {
        // When no dispatcher is linked here, Start searches the scene for one.
        return ReadInterfaceLink<IAirDrops>(a.m_DropDispacher, v, ctx, "air-drop dispatcher");
      });
}

}  // namespace vekt
