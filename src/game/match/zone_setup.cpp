/*
 * Binds the zone, its check and the damage volumes to the type and field names that content files
 * use, so the registry can fill their members from data; it runs no zone logic itself.
 */
#include "game/match/zone_setup.h"

#include "game/match/blue_ray_controller.h"
#include "game/match/content_links.h"
#include "game/match/damage_area.h"
#include "game/match/safe_distance_mapper.h"

namespace vekt {

void RegisterZoneContent(ContentRegistry& r) {
  r.Register<BlueRayController>("BlueRayController")
      .Field("m_Renderer", &BlueRayController::m_Renderer)
      .Field("MaxRadius", &BlueRayController::MaxRadius)
      .Field("Time", &BlueRayController::Time)
      .Field("ZoneSpeed", &BlueRayController::ZoneSpeed)
      .Field("ZoneDamage", &BlueRayController::ZoneDamage)
      .Custom("Airplane",
              [](BlueRayController& z, const Json& v, ContentContext& ctx) {
                // The member links to an interface, so it goes through a reader that resolves it
                // as IZoneAirplane instead of a plain field binding.
                return ReadInterfaceLink<IZoneAirplane>(z.Airplane, v, ctx, "airplane");
              })
      .Field("m_NetworkView", &BlueRayController::m_NetworkView)
      .Field("m_SafeDistanceMapper", &BlueRayController::m_SafeDistanceMapper);
  r.Register<SafeDistanceMapper>("SafeDistanceMapper")
      .Field("m_meshRenderer", &SafeDistanceMapper::m_meshRenderer)
      .Field("SetAllActors", &SafeDistanceMapper::SetAllActors);
  // m_Type is read through the AreaType enum table, unlike the plain fields beside it.
  r.Register<DamageArea>("DamageArea")
      .Enum("m_Type", &DamageArea::m_Type, EnumTable<AreaType>())
      .Field("Damage", &DamageArea::Damage)
      .Field("DamagerPer", &DamageArea::DamagerPer);
}

}  // namespace vekt
