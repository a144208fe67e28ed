#include "game/match/zone_setup.h"

#include <string>
#include <utility>

#include "game/match/blue_ray_controller.h"
#include "game/match/damage_area.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/content.h"

namespace vekt {

namespace {

// A reference to the component of another object that implements I, by object path.
template <class I>
std::string ReadInterfacePath(InterfaceRef<I>& out, const Json& v, ContentContext& ctx, const char* what) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return "expected an object path";
  std::string path = v.get<std::string>();
  std::string where = ctx.where;
  ctx.deferred.push_back([&out, path, where, what, &ctx] {
    GameObject* go = ctx.Resolve(path);
    I* target = go ? go->GetComponent<I>() : nullptr;
    if (!target) {
      std::string saved = std::exchange(ctx.where, where);
      ctx.Fail(go ? "object \"" + path + "\" has no " + what : "no object \"" + path + "\"");
      ctx.where = saved;
    }
    out.Set(target);
  });
  return {};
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
