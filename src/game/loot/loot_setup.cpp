/*
 * Connects the loot components to the content loader: for each component type it lists the keys
 * that content may set and the members they fill. Plain members are bound directly, enumerations
 * go through their table of names, and nested values use a reader function. Such a reader returns
 * an empty text on success and otherwise a message, with the key or list position in front when a
 * single entry is at fault. A menu's slot names are not listed, because the menu finds them when
 * it wakes.
 */
#include "game/loot/loot_setup.h"

#include "game/loot/drops.h"
#include "game/loot/flare_gun.h"
#include "game/loot/gun_pickup.h"
#include "game/loot/inventory.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

namespace {
// Both keys may be left out, and the member then keeps its value. An unknown key is refused so
// that a misspelling shows up: "clips" gives "clips: unknown field". Keys read before the failing
// one have already been written to the pick-up.
std::string ReadInfo(kz_GunPickUp& p, const Json& v, ContentContext& ctx) {
  if (!v.is_object()) return "expected {\"Clips\": n, \"Bullets\": n}";
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string e;
    if (it.key() == "Clips")
      e = ContentField<int32_t>::Read(p.Info.Clips, it.value(), ctx);
    else if (it.key() == "Bullets")
      e = ContentField<int32_t>::Read(p.Info.Bullets, it.value(), ctx);
    else
      e = "unknown field";
    if (!e.empty()) return it.key() + ": " + e;
  }
  return {};
}

std::string ReadDrops(kz_DropDispacher& d, const Json& v, ContentContext& ctx) {
  if (!v.is_array()) return "expected a list of {\"Name\", \"Prefab\"}";
  // The content's list replaces the earlier one instead of adding to it. A value that is no list
  // leaves the old drops alone, while a bad entry leaves only the ones read before it.
  d.AvailableDrops.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    const Json& entry = v[i];
    DropInfo info;
    if (!entry.is_object()) return "[" + std::to_string(i) + "]: expected an object";
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      std::string e;
      if (it.key() == "Name")
        e = ContentField<std::string>::Read(info.Name, it.value(), ctx);
      else if (it.key() == "Prefab")
        e = ContentField<std::string>::Read(info.Prefab, it.value(), ctx);
      else
        e = "unknown field";
      // The message names the entry and the key: a misspelt "Prefb" in the third entry gives
      // "[2].Prefb: unknown field".
      if (!e.empty()) return "[" + std::to_string(i) + "]." + it.key() + ": " + e;
    }
    // The template must already be known to the world at this point, so a wrong name is reported
    // while the content is read. An empty Prefab passes unchecked.
    if (!info.Prefab.empty() && !ctx.world.HasTemplate(info.Prefab))
      return "[" + std::to_string(i) + "].Prefab: no template named \"" + info.Prefab + "\"";
    d.AvailableDrops.push_back(std::move(info));
  }
  return {};
}
}  // namespace

void RegisterLootContent(ContentRegistry& r) {
  r.Register<kz_GunPickUp>("kz_GunPickUp")
      .Field("GunID", &kz_GunPickUp::GunID)
      .Enum("m_DetectMode", &kz_GunPickUp::m_DetectMode, EnumTable<DetectMode>())
      .Field("PickupOnCollide", &kz_GunPickUp::PickupOnCollide)
      .Field("AutoDestroy", &kz_GunPickUp::AutoDestroy)
      .Field("DestroyIn", &kz_GunPickUp::DestroyIn)
      .Custom("Info", ReadInfo);
  r.Register<kz_GunPickUpManager>("kz_GunPickUpManager")
      .Field("ForceImpulse", &kz_GunPickUpManager::ForceImpulse)
      .Field("Prompt", &kz_GunPickUpManager::Prompt)
      .Field("m_NetworkView", &kz_GunPickUpManager::m_NetworkView);
  // The length of InventoryWeapons fixes the number of slots, because Store accepts no slot beyond
  // it. m_InventoryType decides which of the manager's lists the crate joins in Start.
  r.Register<PlayerInventory>("PlayerInventory")
      .Enum("m_InventoryType", &PlayerInventory::m_InventoryType, EnumTable<InventoryType>())
      .Field("InventoryWeapons", &PlayerInventory::InventoryWeapons)
      .Field("DropPosition", &PlayerInventory::DropPosition);
  // Button, image and crate slot share one index, so both lists have to be given in slot order.
  r.Register<InventoryMenu>("InventoryMenu")
      .Field("InventoryRoot", &InventoryMenu::InventoryRoot)
      .Field("InventoryButtonsRoot", &InventoryMenu::InventoryButtonsRoot)
      .Field("WeponButtons", &InventoryMenu::WeponButtons)
      .Field("WeaponImage", &InventoryMenu::WeaponImage);
  // The menu and the network view may be left out: Start looks for the one in the world, Awake for
  // the other on the manager's own object.
  r.Register<InventoryManager>("InventoryManager")
      .Field("DeadPlayerCratePrefab", &InventoryManager::DeadPlayerCratePrefab)
      .Field("inventoryMenu", &InventoryManager::inventoryMenu)
      .Field("m_NetworkView", &InventoryManager::m_NetworkView);
  // A CheckFrameRate of 0 or less stops the regular casts. DetectLayers is turned into a mask in
  // Awake, so it has to be filled before then.
  r.Register<kz_CameraRay>("kz_CameraRay")
      .Field("CheckFrameRate", &kz_CameraRay::CheckFrameRate)
      .Field("DistanceCheck", &kz_CameraRay::DistanceCheck)
      .Field("DetectLayers", &kz_CameraRay::DetectLayers);
  r.Register<kz_DropDispacher>("kz_DropDispacher")
      .Field("DropDeliveryPrefab", &kz_DropDispacher::DropDeliveryPrefab)
      .Field("CrateDeliveryPrefab", &kz_DropDispacher::CrateDeliveryPrefab)
      .Field("DeliveryTime", &kz_DropDispacher::DeliveryTime)
      .Custom("AvailableDrops", ReadDrops)
      .Field("m_NetworkView", &kz_DropDispacher::m_NetworkView);
  r.Register<kz_DropDelivery>("kz_DropDelivery")
      .Field("PackageHolder", &kz_DropDelivery::PackageHolder)
      .Field("CircleTransform", &kz_DropDelivery::CircleTransform)
      .Field("DeliveryEffect", &kz_DropDelivery::DeliveryEffect)
      .Field("TimeText", &kz_DropDelivery::TimeText)
      .Custom("DropCurve",
              [](kz_DropDelivery& d, const Json& v, ContentContext& ctx) {
                // Only the curve's keys are read, as a list of number pairs; the content key
                // DropCurve fills the member m_DropCurve.
                return ContentField<std::vector<Vector2>>::Read(d.m_DropCurve.keys, v, ctx);
              })
      .Custom("LineExpandCurve",
              [](kz_DropDelivery& d, const Json& v, ContentContext& ctx) {
                return ContentField<std::vector<Vector2>>::Read(d.LineExpandCurve.keys, v, ctx);
              })
      .Field("DropSound", &kz_DropDelivery::DropSound)
      .Field("DeliveryTime", &kz_DropDelivery::DeliveryTime)
      .Field("lineRender", &kz_DropDelivery::lineRender);
  r.Register<kz_ArrivalExplosion>("kz_ArrivalExplosion")
      .Enum("Type", &kz_ArrivalExplosion::Type, EnumTable<ExplosionType>())
      .Field("Radius", &kz_ArrivalExplosion::Radius)
      .Field("Damage", &kz_ArrivalExplosion::Damage);
  r.Register<kz_DropCaller>("kz_DropCaller")
      .Field("DestroyEffect", &kz_DropCaller::DestroyEffect)
      .Field("KitID", &kz_DropCaller::KitID);
  r.Register<kz_ThrowKits>("kz_ThrowKits")
      .Field("AmountOfKits", &kz_ThrowKits::AmountOfKits)
      .Field("ForceImpulse", &kz_ThrowKits::ForceImpulse)
      .Field("CallDelay", &kz_ThrowKits::CallDelay)
      .Field("DropCallerPrefab", &kz_ThrowKits::DropCallerPrefab)
      .Field("InstancePoint", &kz_ThrowKits::InstancePoint)
      .Field("SpawnSound", &kz_ThrowKits::SpawnSound)
      .Field("ClassKit", &kz_ThrowKits::ClassKit)
      .Field("TouchButton", &kz_ThrowKits::TouchButton);
  r.Register<Flaregun>("Flaregun")
      .Field("flareBullet", &Flaregun::flareBullet)
      .Field("barrelEnd", &Flaregun::barrelEnd)
      .Field("muzzleParticles", &Flaregun::muzzleParticles)
      .Field("flareShotSound", &Flaregun::flareShotSound)
      .Field("noAmmoSound", &Flaregun::noAmmoSound)
      .Field("reloadSound", &Flaregun::reloadSound)
      .Field("bulletSpeed", &Flaregun::bulletSpeed)
      .Field("maxSpareRounds", &Flaregun::maxSpareRounds)
      .Field("spareRounds", &Flaregun::spareRounds)
      .Field("currentRound", &Flaregun::currentRound);
  r.Register<flarebullet>("flarebullet")
      .Field("flarelight", &flarebullet::flarelight)
      .Field("flaresound", &flarebullet::flaresound)
      .Field("smokepParSystem", &flarebullet::smokepParSystem)
      .Field("smooth", &flarebullet::smooth)
      .Field("flareTimer", &flarebullet::flareTimer)
      .Field("flareBurningSound", &flarebullet::flareBurningSound);
  // The key flaregun is a member of this type and differs only in case from the type name Flaregun
  // registered above.
  r.Register<flareround>("flareround")
      .Field("flaregun", &flareround::flaregun)
      .Field("pickupSound", &flareround::pickupSound);
}

}  // namespace vekt
