/*
 * Tells the content registry which combat components a template may name and which of their
 * members it may fill. RegisterCombatContent binds each content key to a member: plain values go
 * through Field, enums through Enum, and lists of records or checked values through a Custom
 * reader. A Custom reader answers an empty string on success and otherwise the error text. The
 * registration must run before content that names these components is read.
 */
#include "game/combat/combat_setup.h"

#include "game/combat/body_parts.h"
#include "game/combat/bullet.h"
#include "game/combat/combat_hud.h"
#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/combat/object_pool.h"
#include "game/combat/player_settings.h"
#include "game/combat/projectiles.h"
#include "game/match/game_data.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

namespace {
// Fields a hit box leaves out keep the defaults of BodyHitBox: Spine and a multiplier of 1. The
// entries keep their order, which matters because a kz_BodyPart refers to its hit box by index.
// After an error the boxes before the bad one stay in HitBoxs.
std::string ReadHitBoxes(kz_BodyPartManager& m, const Json& v, ContentContext& ctx) {
  if (!v.is_array()) return "expected a list of hit boxes";
  // Cleared after the type check, so a value that is no list leaves the old boxes alone, while a
  // list replaces them rather than adding to them.
  m.HitBoxs.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    BodyHitBox box;
    std::string e = ReadContentObject(v[i], [&](const std::string& key, const Json& value) -> std::string {
      if (key == "Name") return ContentField<std::string>::Read(box.Name, value, ctx);
      // The bone is looked up by the names in EnumMembers, so a new bone must be added there too
      // before content can name it.
      if (key == "Bone") return ContentRegistry::ReadEnum(box.Bone, value, EnumTable<HumanBodyBones>());
      if (key == "DamageMultiplier") return ContentField<float>::Read(box.DamageMultiplier, value, ctx);
      return "unknown field";
    });
    if (!e.empty()) return "[" + std::to_string(i) + "]." + e;
    // The collider is found by the path in Name, so a box without one could not be placed on the
    // body. Missing and empty names end up here alike.
    if (box.Name.empty()) return "[" + std::to_string(i) + "]: a hit box needs the Name of its bone";
    m.HitBoxs.push_back(std::move(box));
  }
  return {};
}

// Works like ReadHitBoxes, with the same index prefix in errors and the same partial list after
// one. Entries with equal keys are all kept, in list order.
std::string ReadPoolEntries(kz_ObjectPool& p, const Json& v, ContentContext& ctx) {
  if (!v.is_array()) return "expected a list of pool entries";
  p.Entries.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    kz_ObjectPool::Entry entry;
    std::string e = ReadContentObject(v[i], [&](const std::string& key, const Json& value) -> std::string {
      if (key == "Key") return ContentField<std::string>::Read(entry.Key, value, ctx);
      if (key == "Template") return ContentField<std::string>::Read(entry.Template, value, ctx);
      if (key == "Prewarm") return ContentField<int32_t>::Read(entry.Prewarm, value, ctx);
      if (key == "LifeTime") return ContentField<float>::Read(entry.LifeTime, value, ctx);
      if (key == "Limit") return ContentField<int32_t>::Read(entry.Limit, value, ctx);
      return "unknown field";
    });
    if (!e.empty()) return "[" + std::to_string(i) + "]." + e;
    // Callers ask the pool by key, as HitDispatch::Impact does with "decalw" for wood, so an entry
    // without one could not be asked for.
    if (entry.Key.empty()) return "[" + std::to_string(i) + "]: an entry needs a Key";
    p.Entries.push_back(std::move(entry));
  }
  return {};
}
}  // namespace

// The strings are the keys content uses, so renaming one breaks the templates that contain it,
// even when the member keeps its name. Odd spellings such as "TrowPoint" are part of that format.
void RegisterCombatContent(ContentRegistry& r) {
  r.Register<kz_PlayerHealthManager>("kz_PlayerHealthManager")
      .Field("maxHealth", &kz_PlayerHealthManager::maxHealth)
      .Field("StartRegenerateIn", &kz_PlayerHealthManager::StartRegenerateIn)
      .Field("RegenerationSpeed", &kz_PlayerHealthManager::RegenerationSpeed)
      .Field("DeathIconShowTime", &kz_PlayerHealthManager::DeathIconShowTime)
      .Field("InjuredSounds", &kz_PlayerHealthManager::InjuredSounds)
      .Field("HitsSound", &kz_PlayerHealthManager::HitsSound)
      .Field("DeathIcon", &kz_PlayerHealthManager::DeathIcon)
      .Field("KillCameraPrefab", &kz_PlayerHealthManager::KillCameraPrefab)
      .Field("RagdollLifeTime", &kz_PlayerHealthManager::RagdollLifeTime);
  r.Register<kz_BodyPartManager>("kz_BodyPartManager").Custom("HitBoxs", ReadHitBoxes);
  r.Register<kz_BodyPart>("kz_BodyPart");
  r.Register<kz_PlayerSettings>("kz_PlayerSettings")
      .Field("AimPosition", &kz_PlayerSettings::AimPosition)
      .Field("LocalOnly", &kz_PlayerSettings::LocalOnly)
      .Field("RemoteOnly", &kz_PlayerSettings::RemoteOnly);
  r.Register<kz_GunManager>("kz_GunManager")
      .Field("SlotCount", &kz_GunManager::SlotCount)
      .Field("PickUpTime", &kz_GunManager::PickUpTime)
      .Field("TrowPoint", &kz_GunManager::TrowPoint)
      .Field("PlayerCamera", &kz_GunManager::PlayerCamera);
  r.Register<kz_Gun>("kz_Gun")
      // A catalogue id outside the loaded weapon catalogue plays as entry 0 (kz_GameData::GetWeapon);
      // the template is named at load so that the slip shows before a match.
      .Custom("GunID",
              [](kz_Gun& gun, const Json& v, ContentContext& ctx) {
                // The id is stored as read even when it is out of range. With 12 weapons loaded, 0
                // to 11 pass and -1 or 12 warn; the answer stays empty, so the warning is not
                // reported as an error. Without a kz_GameData service there is nothing to compare
                // with and the check is skipped.
                std::string error = ContentField<int32_t>::Read(gun.GunID, v, ctx);
                const kz_GameData* data = ctx.world.GetService<kz_GameData>();
                if (error.empty() && data &&
                    (gun.GunID < 0 || gun.GunID >= static_cast<int32_t>(data->AllWeapons.size())))
                  ctx.Warn("weapon id " + std::to_string(gun.GunID) + " is outside the weapon catalogue (" +
                           std::to_string(data->AllWeapons.size()) + " entries); the gun plays as entry 0");
                return error;
              })
      .Field("BulletName", &kz_Gun::BulletName)
      .Field("AimPosition", &kz_Gun::AimPosition)
      .Field("AimZoom", &kz_Gun::AimZoom)
      .Field("SniperScope", &kz_Gun::SniperScope)
      .Field("pelletsPerShot", &kz_Gun::pelletsPerShot)
      .Field("delayForSecondFireSound", &kz_Gun::delayForSecondFireSound)
      .Field("roundsPerBurst", &kz_Gun::roundsPerBurst)
      .Field("lagBetweenShots", &kz_Gun::lagBetweenShots)
      .Field("impactForce", &kz_Gun::impactForce)
      .Field("bulletSpeed", &kz_Gun::bulletSpeed)
      .Field("AutoReload", &kz_Gun::AutoReload)
      .Field("bulletsPerClip", &kz_Gun::bulletsPerClip)
      .Field("numberOfClips", &kz_Gun::numberOfClips)
      .Field("maxNumberOfClips", &kz_Gun::maxNumberOfClips)
      .Field("spreadMinMax", &kz_Gun::spreadMinMax)
      .Field("spreadPerSecond", &kz_Gun::spreadPerSecond)
      .Field("decreaseSpreadPerSec", &kz_Gun::decreaseSpreadPerSec)
      .Field("RecoilAmount", &kz_Gun::RecoilAmount)
      .Field("RecoilSpeed", &kz_Gun::RecoilSpeed)
      .Field("RecoilLimit", &kz_Gun::RecoilLimit)
      .Field("CanAuto", &kz_Gun::CanAuto)
      .Field("CanSemi", &kz_Gun::CanSemi)
      .Field("CanSingle", &kz_Gun::CanSingle)
      .Enum("AmmoType", &kz_Gun::AmmoType, EnumTable<AmmunitionType>())
      .Field("extraDamage", &kz_Gun::extraDamage)
      .Field("FireSound", &kz_Gun::FireSound)
      .Field("DryFireSound", &kz_Gun::DryFireSound)
      .Field("ReloadSound", &kz_Gun::ReloadSound)
      .Field("MuzzlePoint", &kz_Gun::MuzzlePoint)
      .Field("ThrowDelay", &kz_Gun::ThrowDelay);
  // These values belong to the bullet's template; what changes per shot arrives with BulletData.
  // HittableLayers must be read before the first SetUp, which turns it into a mask for good.
  r.Register<kz_Bullet>("kz_Bullet")
      .Field("HittableLayers", &kz_Bullet::HittableLayers)
      .Field("MaxFlightTime", &kz_Bullet::MaxFlightTime)
      .Field("Trail", &kz_Bullet::Trail);
  r.Register<kz_Projectile>("kz_Projectile");
  r.Register<kz_GrenadeLauncherProjectile>("kz_GrenadeLauncherProjectile")
      .Field("MaxFlightTime", &kz_GrenadeLauncherProjectile::MaxFlightTime);
  r.Register<kz_ObjectPool>("kz_ObjectPool").Custom("Entries", ReadPoolEntries);
  r.Register<kz_WorldIcon>("kz_WorldIcon")
      .Field("icon", &kz_WorldIcon::icon)
      .Field("size", &kz_WorldIcon::size);
  r.Register<kz_KillFeed>("kz_KillFeed")
      .Field("FeedText", &kz_KillFeed::FeedText)
      .Field("MaxEntries", &kz_KillFeed::MaxEntries)
      .Field("ShowTime", &kz_KillFeed::ShowTime)
      .Field("CustomIcons", &kz_KillFeed::CustomIcons);
  // The colour gradients are not registered, so content cannot change them here and the defaults
  // in the header hold until code sets others.
  r.Register<kz_CombatHUD>("kz_CombatHUD")
      .Field("HealthBar", &kz_CombatHUD::HealthBar)
      .Field("HealthText", &kz_CombatHUD::HealthText)
      .Field("DamageOverlay", &kz_CombatHUD::DamageOverlay)
      .Field("ProtectionText", &kz_CombatHUD::ProtectionText)
      .Field("AmmoText", &kz_CombatHUD::AmmoText)
      .Field("ClipText", &kz_CombatHUD::ClipText)
      .Field("FireModeText", &kz_CombatHUD::FireModeText)
      .Field("NoticeText", &kz_CombatHUD::NoticeText)
      .Field("NoticeTime", &kz_CombatHUD::NoticeTime);
}

}  // namespace vekt
