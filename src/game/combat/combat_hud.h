// The local player's combat HUD, headless: the health bar and text, the red damage overlay, the spawn
// protection countdown, the ammunition counters and pick-up notices. A scene singleton; the owner's
// copy of the player drives it, remote copies never touch it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

// Colour by position 0..1 between keys (sorted by position), clamped at both ends.
struct ColorGradient {
  std::vector<std::pair<float, Color>> keys;
  Color Evaluate(float t) const;
};

class kz_CombatHUD : public Component {
 public:
  Ref<Image> HealthBar;      // fill = health fraction
  Ref<Text> HealthText;      // "73<size=12>/100</size>", coloured by HealthColorGradient
  Ref<Image> DamageOverlay;  // the red screen; its opacity follows the damage
  Ref<Text> ProtectionText;  // seconds of spawn protection left; hidden at 0
  Ref<Text> AmmoText;        // bullets in the magazine ("--" for a knife)
  Ref<Text> ClipText;        // "/ 250" ("/ --" for a knife)
  Ref<Text> FireModeText;    // AUTO / SEMI / SINGLE
  Ref<Text> NoticeText;      // "+110 M4 Bullets"
  float NoticeTime = 2.5f;   // seconds a notice stays

  ColorGradient HealthColorGradient{
      {{0.0f, {1, 0, 0, 1}}, {0.5f, {1, 0.85f, 0.2f, 1}}, {1.0f, {1, 1, 1, 1}}}};
  ColorGradient AmmoColorGradient{{{0.0f, {1, 0, 0, 1}}, {0.3f, {1, 0.85f, 0.2f, 1}}, {1.0f, {1, 1, 1, 1}}}};

  void SetHealth(float fraction, const std::string& text);
  void SetDamageOverlay(float alpha);
  float damageOverlayAlpha() const;
  void SetProtection(int seconds);
  void SetAmmo(const std::string& magazine, const std::string& reserve, const Color& color);
  void SetFireMode(const std::string& mode);
  void ShowNotice(const std::string& text);
};

}  // namespace vekt
