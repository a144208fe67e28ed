// Small components for props, previews, audio and UI theming: rotating props, the drag-to-rotate
// character preview, audio fade-in, the reload-animation relay, the weapon sway and compass samples,
// the raycast filter, the colour theme and the actor name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

class ContentRegistry;

// A curve through keys (time, value), linear between keys and flat beyond the ends.
struct kz_Curve {
  struct Key {
    float time = 0, value = 0;
  };
  std::vector<Key> keys;  // in time order
  static kz_Curve Linear01() { return {{{0, 0}, {1, 1}}}; }
  float Evaluate(float t) const;
};

// Turns 100 degrees a second about its yaw.
class Rotate : public Component {
 public:
  static constexpr float kDegreesPerSecond = 100;
  void Start() override;
  void Update() override;

 private:
  Vector3 euler_{0, 0, 0};
};

// The character preview: a mostly horizontal drag turns the model about its up axis.
class RotatePlayerOnDrag : public Component {
 public:
  float SwipeSpeed = 10;  // degrees per drag step
  // The model turned; its own object when not set.
  Ref<Transform> Model;

  void Start() override { SwipeSpeed = 10; }
  void OnPointerDown(Vector2 pointer) { start_ = pointer; }
  void OnDrag(Vector2 pointer);

 private:
  Vector2 start_{0, 0};
};

// Fades the object's sound in when enabled.
class kz_AudioFader : public Component {
 public:
  float TargetVolume = 1;
  float Delay = 0;
  bool FadeInOnStart = true;
  float FadeDutation = 1;
  kz_Curve FadeInCurve = kz_Curve::Linear01();

  void OnEnable() override;

 private:
  Task FadeIn();
};

// Relays the state changes of animation layer 1 (the reload states) as the World's OnTPReload event.
class kz_AnimatorReloadEvent {
 public:
  static constexpr int kReloadLayer = 1;
  struct Statics {
    // entering (true) or leaving (false), the animator, the state
    Signal<bool, Animator*, std::string> OnTPReload;
  };
  static Signal<bool, Animator*, std::string>& OnTPReload(World& world) {
    return world.Statics<Statics>().OnTPReload;
  }
  void OnStateEnter(Animator& animator, const std::string& state, int layerIndex);
  void OnStateExit(Animator& animator, const std::string& state, int layerIndex);
};

// Weapon sway sample: the gun lags behind the look input.
class swayc : public Component {
 public:
  static constexpr const char* kLabel = "Press 'R' to reload";
  float moveAmount = 1;
  float moveSpeed = 2;
  Ref<Transform> gun;
  Vector3 defaultPosition{0, 0, 0};
  void Update() override;
};

// A UI element that takes pointer hits only while its object is active in the hierarchy.
class IgnoreUiRaycastWhenInactive : public Component {
 public:
  bool IsRaycastLocationValid() const { return gameObject().activeInHierarchy(); }
};

// Compass sample: the yaw follows a curve over time.
class kz_ExampleCompassCamera : public Component {
 public:
  kz_Curve Curve = kz_Curve::Linear01();
  float Speed = 1;
  void Update() override;

 private:
  float time_ = 0;
};

// The colours of a button's states.
struct ColorBlock {
  Color normalColor = Color::White();
  Color highlightedColor = Color::White();
  Color pressedColor = Color::White();
  Color selectedColor = Color::White();
  Color disabledColor = Color::White();
};

// Applies the black and yellow theme when created.
class ChangeColorTheme : public Component {
 public:
  std::vector<Ref<Image>> AllBlackColour, AllYellowColour;
  std::vector<Ref<Button>> AllBlackColourButton, AllYellowColourButton;
  Color Black = Color::Black();
  Color Yellow{1, 0.92f, 0.016f, 1};
  ColorBlock BlackBlock, YellowBlock;
  float Alpha = 1;

  void Awake() override;
  // The colour set a themed button took (its graphic shows the normal colour); null when unthemed.
  const ColorBlock* ColorsOf(const Button& button) const;

 private:
  std::vector<std::pair<Ref<Button>, const ColorBlock*>> themed_;
};

// Names its object after the actor number of its network view's owner.
class ChangeName : public Component {
 public:
  void Start() override;
};

void RegisterScenePropContent(ContentRegistry& registry);

}  // namespace vekt
