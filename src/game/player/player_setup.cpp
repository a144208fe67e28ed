/*
 * Tells the content registry which player-side component types exist and which of their members
 * JSON content can set. Plain members are bound by name and member pointer in
 * RegisterPlayerContent. The two smoothing models of kz_PlayerNetwork are structs nested in the
 * component, so they are bound through ReadPositionModel and ReadRotationModel, which take the
 * component, the JSON value and the content context. Both readers handle one key at a time and
 * hand back the text that the field reader gives them. Nothing is kept here between calls: values
 * land in the component, and bindings in the registry.
 */
#include "game/player/player_setup.h"

#include "game/combat/gun.h"
#include "game/player/first_person_controller.h"
#include "game/player/kill_camera.h"
#include "game/player/player_network.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

namespace {
// Writes straight into the component's position model, one key at a time. A key that does not
// reach the lambda leaves its field as it was, so partial objects are fine and the order of keys
// does not matter.
std::string ReadPositionModel(kz_PlayerNetwork& n, const Json& v, ContentContext& ctx) {
  // This has to be a reference: with a copy the lambda would fill a local struct and the component
  // would stay unchanged.
  PositionSmoothing& s = n.m_PositionModel;
  using I = PositionSmoothing::Interpolate;
  using E = PositionSmoothing::Extrapolate;
  // The lambda holds s and ctx by reference, which is enough because it is used only during this
  // call.
  return ReadContentObject(v, [&](const std::string& key, const Json& value) -> std::string {
    if (key == "synchronize") return ContentField<bool>::Read(s.synchronize, value, ctx);
    // The table is the only link between the words used in content and the enum values. A new
    // enumerator cannot be chosen from content until it has a row here.
    if (key == "interpolate")
      return ContentRegistry::ReadEnum(s.interpolate, value,
                                       {{"Disabled", I::Disabled},
                                        {"FixedSpeed", I::FixedSpeed},
                                        {"EstimatedSpeed", I::EstimatedSpeed},
                                        {"Lerp", I::Lerp}});
    if (key == "interpolateSpeed") return ContentField<float>::Read(s.interpolateSpeed, value, ctx);
    if (key == "lerpSpeed") return ContentField<float>::Read(s.lerpSpeed, value, ctx);
    // "FixedSpeed" also appears under "interpolate", but there it maps to a different enum, so the
    // two tables cannot be merged.
    if (key == "extrapolate")
      return ContentRegistry::ReadEnum(s.extrapolate, value,
                                       {{"Disabled", E::Disabled},
                                        {"FromLastUpdates", E::FromLastUpdates},
                                        {"FixedSpeed", E::FixedSpeed}});
    if (key == "extrapolateSpeed") return ContentField<float>::Read(s.extrapolateSpeed, value, ctx);
    if (key == "maxExtrapolationTime") return ContentField<float>::Read(s.maxExtrapolationTime, value, ctx);
    if (key == "teleportEnabled") return ContentField<bool>::Read(s.teleportEnabled, value, ctx);
    if (key == "teleportDistance") return ContentField<float>::Read(s.teleportDistance, value, ctx);
    // Reached when no key above matched. The comparisons are case-sensitive, so "lerpspeed" ends
    // here instead of setting lerpSpeed.
    return "unknown field";
  });
}

// Same scheme as ReadPositionModel, for the other nested struct. "lerpSpeed" exists in both
// models, and each reader sets its own copy.
std::string ReadRotationModel(kz_PlayerNetwork& n, const Json& v, ContentContext& ctx) {
  RotationSmoothing& s = n.m_RotationModel;
  using I = RotationSmoothing::Interpolate;
  return ReadContentObject(v, [&](const std::string& key, const Json& value) -> std::string {
    if (key == "synchronize") return ContentField<bool>::Read(s.synchronize, value, ctx);
    if (key == "interpolate")
      return ContentRegistry::ReadEnum(
          s.interpolate, value,
          {{"Disabled", I::Disabled}, {"RotateTowards", I::RotateTowards}, {"Lerp", I::Lerp}});
    if (key == "rotateTowardsSpeed") return ContentField<float>::Read(s.rotateTowardsSpeed, value, ctx);
    if (key == "lerpSpeed") return ContentField<float>::Read(s.lerpSpeed, value, ctx);
    return "unknown field";
  });
}
}  // namespace

// Each name string is separate from its member pointer: the compiler checks the pointer but not
// the text. Renaming a member therefore leaves the content key as it is, and changing a string
// breaks content that uses the old spelling.
void RegisterPlayerContent(ContentRegistry& r) {
  using C = kz_FirstPersonController;
  // The keys follow the members' mixed capitals, "WalkSpeed" beside "runSpeed", so copy them
  // exactly.
  r.Register<C>("kz_FirstPersonController")
      .Field("WalkSpeed", &C::WalkSpeed)
      .Field("runSpeed", &C::runSpeed)
      .Field("crouchSpeed", &C::crouchSpeed)
      .Field("slideSpeed", &C::slideSpeed)
      .Field("climbSpeed", &C::climbSpeed)
      .Field("jumpSpeed", &C::jumpSpeed)
      .Field("slideTime", &C::slideTime)
      .Field("slideFriction", &C::slideFriction)
      .Field("JumpMinRate", &C::JumpMinRate)
      .Field("AirControlMultiplier", &C::AirControlMultiplier)
      .Field("m_StickToGroundForce", &C::m_StickToGroundForce)
      .Field("m_GravityMultiplier", &C::m_GravityMultiplier)
      .Field("RunFovEffect", &C::RunFovEffect)
      .Field("KeepToCrouch", &C::KeepToCrouch)
      .Field("FallDamage", &C::FallDamage)
      .Field("SafeFallDistance", &C::SafeFallDistance)
      .Field("DeathFallDistance", &C::DeathFallDistance)
      .Field("headBobMagnitude", &C::headBobMagnitude)
      .Field("FootStepVolume", &C::FootStepVolume)
      .Field("lookSensitivity", &C::lookSensitivity)
      .Field("InairObject", &C::InairObject)
      .Field("FPSWeaponCam", &C::FPSWeaponCam)
      .Field("CameraRoot", &C::CameraRoot)
      .Field("StandIcon", &C::StandIcon)
      .Field("CrouchIcon", &C::CrouchIcon)
      .Field("JumpSound", &C::JumpSound)
      .Field("LandSound", &C::LandSound)
      .Field("SlideSound", &C::SlideSound);
  // "JumpSound" is also a key of kz_FirstPersonController. Keys belong to their type, so the two
  // do not clash.
  r.Register<kz_JumpPlatform>("kz_JumpPlatform")
      .Field("JumpForce", &kz_JumpPlatform::JumpForce)
      .Field("JumpSound", &kz_JumpPlatform::JumpSound);
  r.Register<kz_Ladder>("kz_Ladder")
      .Field("usable", &kz_Ladder::usable)
      .Field("Bottom", &kz_Ladder::Bottom)
      .Field("Exit", &kz_Ladder::Exit)
      .Field("ExitTime", &kz_Ladder::ExitTime);
  // The models use Custom because one key here stands for a whole nested object with enum words in
  // it.
  r.Register<kz_PlayerNetwork>("kz_PlayerNetwork")
      .Field("HeadTarget", &kz_PlayerNetwork::HeadTarget)
      .Field("NetworkGuns", &kz_PlayerNetwork::NetworkGuns)
      .Custom("m_PositionModel", ReadPositionModel)
      .Custom("m_RotationModel", ReadRotationModel);
  r.Register<kz_NetworkGun>("kz_NetworkGun")
      .Field("LocalGun", &kz_NetworkGun::LocalGun)
      .Field("Bullet", &kz_NetworkGun::Bullet)
      .Field("MuzzleFlash", &kz_NetworkGun::MuzzleFlash)
      .Field("DesactiveOnOffAmmo", &kz_NetworkGun::DesactiveOnOffAmmo)
      .Field("LeftHandPosition", &kz_NetworkGun::LeftHandPosition);
  r.Register<kz_PlayerAnimations>("kz_PlayerAnimations")
      .Field("PlayerRoot", &kz_PlayerAnimations::PlayerRoot)
      .Field("useFootSteps", &kz_PlayerAnimations::useFootSteps)
      .Field("FootStepSound", &kz_PlayerAnimations::FootStepSound)
      .Field("lerpValueSpeed", &kz_PlayerAnimations::lerpValueSpeed);
  // Registered without fields: content can name the type but has nothing to set on it through this
  // table.
  r.Register<kz_NamePlateDrawer>("kz_NamePlateDrawer");
  r.Register<kz_MiniMapItem>("kz_MiniMapItem")
      .Field("ItemIcon", &kz_MiniMapItem::ItemIcon)
      .Field("showEnemysWhenFire", &kz_MiniMapItem::showEnemysWhenFire);
  r.Register<kz_KillCam>("kz_KillCam")
      .Field("distance", &kz_KillCam::distance)
      .Field("distanceMax", &kz_KillCam::distanceMax)
      .Field("distanceMin", &kz_KillCam::distanceMin)
      .Field("xSpeed", &kz_KillCam::xSpeed)
      .Field("ySpeed", &kz_KillCam::ySpeed)
      .Field("yMaxLimit", &kz_KillCam::yMaxLimit)
      .Field("yMinLimit", &kz_KillCam::yMinLimit);
  r.Register<kz_KillCamUI>("kz_KillCamUI")
      .Field("KillerNameText", &kz_KillCamUI::KillerNameText)
      .Field("KillerHealthText", &kz_KillCamUI::KillerHealthText)
      .Field("GunNameText", &kz_KillCamUI::GunNameText)
      .Field("GunImage", &kz_KillCamUI::GunImage)
      .Field("KillCamSpectatingText", &kz_KillCamUI::KillCamSpectatingText);
}

}  // namespace vekt
