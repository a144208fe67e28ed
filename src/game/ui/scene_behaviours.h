// Small components that scenes attach to objects: the start-up splash, decal and temporary object
// lifetimes, the portrait grid, and the settings records of name plates, weapon bob and camera shake.
// None of them talks to the network.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class ContentRegistry;

// A dictionary from a first key to a dictionary from a second key to a value.
template <class K1, class K2, class V>
class MultiKeyDictionary {
 public:
  // The inner dictionary of `key`, created empty when missing.
  std::map<K2, V>& operator[](const K1& key) { return items_[key]; }
  bool ContainsKey(const K1& key1, const K2& key2) const {
    auto it = items_.find(key1);
    return it != items_.end() && it->second.count(key2) > 0;
  }
  bool ContainsKey(const K1& key1) const { return items_.count(key1) > 0; }
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }

 private:
  std::map<K1, std::map<K2, V>> items_;
};

// Settings records, created with their defaults and adjusted in the editor.
struct kz_NamePlateStyle {
  float HealthBarThickness = 7;
  float IndicatorIconSize = 15;
  Color HealthBackColor{0, 0, 0, 0.5f};
  Color HealthBarColor{0, 1, 0, 0.9f};
  Vector2 HealthBackOffset{0, 0};
};

struct kz_WeaponBobSettings {
  float WalkOscillationAmount = 0.04f;
  float RunOscillationAmount = 0.1f;
  float WalkLerpSpeed = 2;
  float RunLerpSpeed = 4;
  float EulerXAmount = 5;
  float RunEulerXAmount = 5;
  float EulerZAmount = 5;
  float RunEulerZAmount = 5;
  float idleBobbingSpeed = 0.1f;
  float WalkSpeedMultiplier = 1;
  float RunSpeedMultiplier = 1;
};

// A camera shake preset (the damage shake, say).
struct ShakerPresent {
  float Duration = 0.4f;
  float amplitude = 1;
  float frequency = 0.98f;
  int32_t octaves = 2;
  float persistance = 0.2f;
  float lacunarity = 20;
  float burstFrequency = 0.5f;
  float burstContrast = 2;
  float fadeInTime = 0.2f;
  float currentTime = 1;
  float influence = 1;
};

// The start-up splash: each image fades in and out over 2 x Slowing seconds, one after another, then
// the lobby scene loads. Shown once a run of the client.
class AnimateSplash : public Component {
 public:
  // Kept per World: the splash was shown in this run.
  struct Statics {
    bool hasShow = false;
  };
  static constexpr const char* kNextScene = "MainMenu";

  std::vector<Ref<Image>> SplashImage;
  float Slowing = 1;
  int32_t Index = 0;
  vekt::Color Color = vekt::Color::White();
  float AlphaValue = 0;
  bool Accending = true;

  void Awake() override;
  void Update() override;

 private:
  void Show(int index, bool on);
  bool running_ = false;
};

// Removes a decal after its lifetime: a pooled one is switched off (the pool hands it out again),
// any other is destroyed.
class DecalDestroyer : public Component {
 public:
  bool Pooled = false;
  float lifeTime = 5;

  void OnEnable() override;
  void OnDisable() override;
};

// Destroys its object `destroyAfter` seconds after it starts (when positive).
class DestroyAfter : public Component {
 public:
  float destroyAfter = 0;
  void Start() override;
  // Only switches the object off.
  void Desactive();
};

// Lays its portraits out in a grid over `Parent` whenever their number changes.
class SetPeopleImage : public Component {
 public:
  std::vector<Ref<RectTransform>> People;
  Ref<RectTransform> Parent;
  int32_t PeopleCount = 0;

  struct Grid {
    int columns = 0, rows = 0;
  };
  // floor(sqrt n) columns and rows, one more row when sqrt n is not whole, one more column when its
  // fraction is at least a half.
  static Grid GridFor(int n);
  void Update() override;
};

// Registers the component types above and those of scene_props.h and team_look.h for content files.
void RegisterSceneBehaviourContent(ContentRegistry& registry);

}  // namespace vekt
