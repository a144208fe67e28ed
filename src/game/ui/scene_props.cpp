/*
 * Drives props, previews, sound fades and theming, mostly by small per-frame steps scaled with the
 * frame time. The piecewise linear curve at the top serves both the audio fade and the compass
 * yaw, and its content reader enforces the key order that evaluation depends on. The colour theme
 * is applied once, on waking, and afterwards only answers lookups. Registration at the end ties
 * the component fields to content names.
 */
#include "game/ui/scene_props.h"

#include <cmath>

#include "game/ui/text_format.h"
#include "platform/content.h"
#include "platform/input.h"
#include "platform/json.h"
#include "platform/network.h"

namespace vekt {

// Takes the first segment whose end is not before t. Between (0, 0) and (2, 10), t = 0.5 gives 0 +
// 10 * 0.25 = 2.5. Two keys at one time make a step: the earlier value holds at that time, the
// later one just after it. Without keys the result is 0.
float kz_Curve::Evaluate(float t) const {
  if (keys.empty()) return 0;
  if (t <= keys.front().time) return keys.front().value;
  for (size_t i = 1; i < keys.size(); ++i) {
    const Key& a = keys[i - 1];
    const Key& b = keys[i];
    if (t > b.time) continue;
    const float span = b.time - a.time;
    return span > 0 ? a.value + (b.value - a.value) * ((t - a.time) / span) : b.value;
  }
  return keys.back().value;
}

void Rotate::Start() {
  euler_ = transform().eulerAngles();
}

void Rotate::Update() {
  // The angle is accumulated in euler_ and not read back, so a rotation set elsewhere after Start
  // is overwritten on the next frame.
  euler_.y += kDegreesPerSecond * world().time().deltaTime;
  transform().setEulerAngles(euler_);
}

void RotatePlayerOnDrag::OnDrag(Vector2 pointer) {
  const Vector2 d = pointer - start_;
  const float length = std::sqrt(d.x * d.x + d.y * d.y);
  // Also keeps the division below from dividing by zero when the pointer has not moved.
  if (length <= 0) return;
  const Vector2 swipe = d / length;
  // The swipe has length 1, so this accepts drags within 30 degrees of horizontal. A drag of (10,
  // 4) has y of about 0.37 and turns the model; (5, 5) has about 0.71 and does not. The turn is
  // SwipeSpeed whatever the drag's length.
  if (swipe.y > -0.5f && swipe.y < 0.5f) {
    Transform& model = Model ? *Model : transform();
    // Leftward turns the model one way, rightward the other.
    model.Rotate({0, swipe.x < 0 ? SwipeSpeed : -SwipeSpeed, 0}, true);
  }
  // Moved on even after a rejected drag, so each event is judged by its own movement and not by
  // the whole gesture.
  start_ = pointer;
}

void kz_AudioFader::OnEnable() {
  if (!FadeInOnStart) return;
  // Silenced at once, because FadeIn may wait out Delay before it first sets the volume.
  if (AudioSource* source = GetComponent<AudioSource>()) source->volume = 0;
  StartCoroutine(FadeIn());
}

Task kz_AudioFader::FadeIn() {
  if (Delay > 0) co_await Seconds{Delay};
  AudioSource* source = GetComponent<AudioSource>();
  if (!source) co_return;
  source->Play();
  float progress = 0;
  while (progress < 1) {
    // A duration of zero or less completes the fade in a single step.
    progress += FadeDutation > 0 ? world().time().deltaTime / FadeDutation : 1.0f;
    // TargetVolume caps the curve and does not scale it: with the linear curve and a target of
    // 0.5, the volume reaches 0.5 halfway through and stays there.
    source->volume = math::Clamp(FadeInCurve.Evaluate(math::Clamp01(progress)), 0.0f, TargetVolume);
    if (progress < 1) co_await NextFrame{};
  }
}

// The signal is reached through the animator's World, as this class is not a component and has
// none of its own.
void kz_AnimatorReloadEvent::OnStateEnter(Animator& animator, const std::string& state, int layerIndex) {
  if (layerIndex == kReloadLayer) OnTPReload(animator.world()).Invoke(true, &animator, state);
}

void kz_AnimatorReloadEvent::OnStateExit(Animator& animator, const std::string& state, int layerIndex) {
  if (layerIndex == kReloadLayer) OnTPReload(animator.world()).Invoke(false, &animator, state);
}

void swayc::Update() {
  Transform* g = gun.get();
  if (!g) return;
  const float dt = world().time().deltaTime;
  const Input& input = world().input();
  // The offset is taken from defaultPosition, not from the current position, so without look input
  // the gun drifts back to rest.
  const Vector3 target = defaultPosition + Vector3(input.GetAxis("Mouse X") * dt * moveAmount,
                                                   input.GetAxis("Mouse Y") * dt * moveAmount, 0);
  // Covers a fraction of the remaining gap each frame: at moveSpeed 2 and a frame of 0.02 s, 4 %
  // of it.
  g->setLocalPosition(math::Lerp(g->localPosition(), target, moveSpeed * dt));
}

void kz_ExampleCompassCamera::Update() {
  time_ += world().time().deltaTime * Speed;
  Vector3 e = transform().eulerAngles();
  // Curve values are fractions of a full turn: 0.25 gives a yaw of 90 degrees. Past the last key
  // the yaw stays put, since time_ keeps growing and the curve is flat there.
  e.y = Curve.Evaluate(time_) * 360.0f;
  transform().setEulerAngles(e);
}

void ChangeColorTheme::Awake() {
  auto paint = [](const std::vector<Ref<Image>>& images, Color colour) {
    for (const Ref<Image>& image : images)
      if (Image* i = image.get()) {
        // Each image keeps its own opacity; only the hue comes from the theme.
        const float alpha = i->color.a;
        i->color = colour;
        i->color.a = alpha;
      }
  };
  paint(AllBlackColour, Black);
  paint(AllYellowColour, Yellow);
  auto theme = [this](const std::vector<Ref<Button>>& buttons, const ColorBlock& colours) {
    for (const Ref<Button>& button : buttons) {
      Button* b = button.get();
      if (!b) continue;
      // Stores the address of this component's own BlackBlock or YellowBlock, so the pointer is
      // valid only while the component lives. A button without a graphic is recorded too.
      themed_.emplace_back(b, &colours);
      if (Graphic* g = b->GetComponent<Graphic>()) g->color = colours.normalColor;
    }
  };
  theme(AllBlackColourButton, BlackBlock);
  theme(AllYellowColourButton, YellowBlock);
}

const ColorBlock* ChangeColorTheme::ColorsOf(const Button& button) const {
  const ColorBlock* found = nullptr;
  // The last match wins: a button in both lists reports YellowBlock, which agrees with the colour
  // Awake painted last.
  for (const auto& [b, colours] : themed_)
    if (b.get() == &button) found = colours;
  return found;
}

void ChangeName::Start() {
  if (NetworkView* view = GetComponent<NetworkView>())
    gameObject().setName(FormatText("ActorNumber {0}", static_cast<int>(view->ownerActorNr())));
}

namespace {

// Reads the keys as a list of vectors, x being the time and y the value. An empty result means
// success. A list that cannot be read returns before the old keys are cleared.
std::string ReadCurve(kz_Curve& out, const Json& v, ContentContext& ctx) {
  std::vector<Vector2> keys;
  std::string error = ContentField<std::vector<Vector2>>::Read(keys, v, ctx);
  if (!error.empty()) return error;
  out.keys.clear();
  for (const Vector2& k : keys) {
    // Evaluate walks the keys in order and needs ascending times; equal times pass and form a
    // step.
    if (!out.keys.empty() && k.x < out.keys.back().time) return "curve keys must be in time order";
    out.keys.push_back({k.x, k.y});
  }
  return {};
}

std::string ReadColorBlock(ColorBlock& out, const Json& v) {
  return ReadContentObject(v, [&out](const std::string& key, const Json& value) -> std::string {
    Color* c = key == "normalColor"        ? &out.normalColor
               : key == "highlightedColor" ? &out.highlightedColor
               : key == "pressedColor"     ? &out.pressedColor
               : key == "selectedColor"    ? &out.selectedColor
               : key == "disabledColor"    ? &out.disabledColor
                                           : nullptr;
    // Reporting the key makes a misspelt state name show up as an error instead of being ignored.
    if (!c) return "unknown colour " + key;
    return ReadContentColor(value, *c);
  });
}

}  // namespace

void RegisterScenePropContent(ContentRegistry& r) {
  r.Register<Rotate>("Rotate");
  // SwipeSpeed is not offered to content, as Start sets it to 10 anyway.
  r.Register<RotatePlayerOnDrag>("RotatePlayerOnDrag").Field("Model", &RotatePlayerOnDrag::Model);
  r.Register<kz_AudioFader>("kz_AudioFader")
      .Field("TargetVolume", &kz_AudioFader::TargetVolume)
      .Field("Delay", &kz_AudioFader::Delay)
      .Field("FadeInOnStart", &kz_AudioFader::FadeInOnStart)
      .Field("FadeDutation", &kz_AudioFader::FadeDutation)
      .Custom("FadeInCurve", [](kz_AudioFader& f, const Json& v, ContentContext& ctx) {
        return ReadCurve(f.FadeInCurve, v, ctx);
      });
  r.Register<swayc>("swayc")
      .Field("moveAmount", &swayc::moveAmount)
      .Field("moveSpeed", &swayc::moveSpeed)
      .Field("gun", &swayc::gun)
      .Field("defaultPosition", &swayc::defaultPosition);
  r.Register<IgnoreUiRaycastWhenInactive>("IgnoreUiRaycastWhenInactive");
  r.Register<kz_ExampleCompassCamera>("kz_ExampleCompassCamera")
      .Field("Speed", &kz_ExampleCompassCamera::Speed)
      .Custom("Curve", [](kz_ExampleCompassCamera& c, const Json& v, ContentContext& ctx) {
        return ReadCurve(c.Curve, v, ctx);
      });
  r.Register<ChangeColorTheme>("ChangeColorTheme")
      .Field("AllBlackColour", &ChangeColorTheme::AllBlackColour)
      .Field("AllYellowColour", &ChangeColorTheme::AllYellowColour)
      .Field("AllBlackColourButton", &ChangeColorTheme::AllBlackColourButton)
      .Field("AllYellowColourButton", &ChangeColorTheme::AllYellowColourButton)
      .Field("Black", &ChangeColorTheme::Black)
      .Field("Yellow", &ChangeColorTheme::Yellow)
      .Field("Alpha", &ChangeColorTheme::Alpha)
      .Custom("BlackBlock", [](ChangeColorTheme& t, const Json& v,
                               ContentContext&) { return ReadColorBlock(t.BlackBlock, v); })
      .Custom("YellowBlock", [](ChangeColorTheme& t, const Json& v, ContentContext&) {
        return ReadColorBlock(t.YellowBlock, v);
      });
  r.Register<ChangeName>("ChangeName");
}

}  // namespace vekt
