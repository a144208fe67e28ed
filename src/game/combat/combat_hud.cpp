/*
 * Passes combat state on to widgets, each tested before use so that a HUD may lack some of them.
 * ColorGradient supplies the health text's colour.
 */
#include "game/combat/combat_hud.h"

namespace vekt {

// Finds the first key at or above t and blends from the one before, so keys must be sorted. With
// the default health keys, t = 0.25 lies halfway from red to the key at 0.5: green 0.425, blue
// 0.1. No keys give white.
Color ColorGradient::Evaluate(float t) const {
  if (keys.empty()) return Color::White();
  if (t <= keys.front().first) return keys.front().second;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (t <= keys[i].first) {
      const auto& [t0, a] = keys[i - 1];
      const auto& [t1, b] = keys[i];
      float f = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0f;
      return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
    }
  }
  return keys.back().second;
}

void kz_CombatHUD::SetHealth(float fraction, const std::string& text) {
  if (HealthBar) HealthBar->fillAmount = fraction;
  if (HealthText) {
    HealthText->setText(text);
    HealthText->color = HealthColorGradient.Evaluate(fraction);
  }
}

void kz_CombatHUD::SetDamageOverlay(float alpha) {
  if (DamageOverlay) DamageOverlay->color.a = alpha;
}

float kz_CombatHUD::damageOverlayAlpha() const {
  return DamageOverlay ? DamageOverlay->color.a : 0.0f;
}

void kz_CombatHUD::SetProtection(int seconds) {
  if (!ProtectionText) return;
  ProtectionText->setText(seconds > 0 ? std::to_string(seconds) : std::string());
  ProtectionText->gameObject().SetActive(seconds > 0);
}

void kz_CombatHUD::SetAmmo(const std::string& magazine, const std::string& reserve, const Color& color) {
  if (AmmoText) {
    AmmoText->setText(magazine);
    AmmoText->color = color;
  }
  if (ClipText) ClipText->setText(reserve);
}

void kz_CombatHUD::SetFireMode(const std::string& mode) {
  if (FireModeText) FireModeText->setText(mode);
}

void kz_CombatHUD::ShowNotice(const std::string& text) {
  if (!NoticeText) return;
  NoticeText->setText(text);
  NoticeText->gameObject().SetActive(true);
  // Drops the timer of an earlier notice: with 2.5 seconds, one shown 2 seconds before would hide
  // this one after 0.5.
  CancelInvoke("HideNotice");
  Invoke("HideNotice", NoticeTime, [this] {
    if (NoticeText) NoticeText->gameObject().SetActive(false);
  });
}

}  // namespace vekt
