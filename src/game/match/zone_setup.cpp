#include "game/match/zone_setup.h"

#include <string>

#include "game/match/blue_ray_controller.h"
#include "game/match/damage_area.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/content.h"

namespace vekt {

namespace {

// A reference to the component of another object that implements I, by object path.
template <class I>
std::string ReadInterfacePath(InterfaceRef<I>& out, const Json& v, ContentContext& ctx, std::string what) {
  return ReadContentReference(v, ctx, [&out, what](GameObject* go) -> std::string {
    I* target = go ? go->GetComponent<I>() : nullptr;
    out.Set(target);
    return go && !target ? "has no " + what : "";
  });
}

}  // namespace

void RegisterZoneContent(ContentRegistry& r) {
  r.Register<BlueRayController>("BlueRayController")
      .Field("m_Renderer", &BlueRayController::m_Renderer)
      .Field("MaxRadius", &BlueRayController::MaxRadius)
      .Field("Time", &BlueRayController::Time)
      .Field("ZoneSpeed", &BlueRayController::ZoneSpeed)
      .Field("ZoneDamage", &BlueRayController::ZoneDamage)
      .Custom("Airplane",
              [](BlueRayController& z, const Json& v, ContentContext& ctx) {
                return ReadInterfacePath<IZoneAirplane>(z.Airplane, v, ctx, "airplane");
              })
      .Field("m_NetworkView", &BlueRayController::m_NetworkView)
      .Field("m_SafeDistanceMapper", &BlueRayController::m_SafeDistanceMapper);
  r.Register<SafeDistanceMapper>("SafeDistanceMapper")
      .Field("m_meshRenderer", &SafeDistanceMapper::m_meshRenderer)
      .Field("SetAllActors", &SafeDistanceMapper::SetAllActors);
  r.Register<DamageArea>("DamageArea")
      .Enum("m_Type", &DamageArea::m_Type, EnumTable<AreaType>())
      .Field("Damage", &DamageArea::Damage)
      .Field("DamagerPer", &DamageArea::DamagerPer);
}

}  // namespace vekt
