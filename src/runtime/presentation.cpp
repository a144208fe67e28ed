#include "platform/presentation.h"

#include <algorithm>

#include "platform/content.h"

namespace vekt {

PresentationLog& PresentationLog::Of(World& world) {
  if (auto* log = world.GetService<PresentationLog>()) return *log;
  return world.EmplaceService<PresentationLog>();
}

void PresentationLog::Record(World& world, std::string kind, std::string name, const GameObject* object,
                             Vector3 position) {
  events_.push_back({std::move(kind), std::move(name), object ? object->path() : std::string(), position,
                     world.time().frameCount});
  if (events_.size() > 20000) events_.erase(events_.begin(), events_.begin() + 10000);
}

size_t PresentationLog::Count(std::string_view kind, std::string_view name) const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const PresentationEvent& e) {
    return e.kind == kind && (name.empty() || e.name == name);
  }));
}

Vector3 Camera::WorldToViewportPoint(const Vector3& world) const {
  Vector3 local = transform().InverseTransformPoint(world);
  if (std::abs(local.z) < 1e-6f) return {0.5f, 0.5f, 0};
  float t = std::tan(fieldOfView * 0.5f * math::kDeg2Rad);
  float aspect = pixelHeight > 0 ? pixelWidth / pixelHeight : 1.0f;
  float x = local.x / (local.z * t * aspect);
  float y = local.y / (local.z * t);
  return {0.5f + 0.5f * x, 0.5f + 0.5f * y, local.z};
}

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
  Vector3 v = WorldToViewportPoint(world);
  return {v.x * pixelWidth, v.y * pixelHeight, v.z};
}

Camera* Camera::Main(World& world) {
  for (GameObject* go : world.FindGameObjectsWithTag("MainCamera"))
    if (Camera* c = go->GetComponent<Camera>(); c && c->isActiveAndEnabled()) return c;
  return nullptr;
}

void AudioSource::Awake() {
  if (playOnAwake) Play();
}

void AudioSource::Play() {
  if (clip.empty()) return;
  PresentationLog::Of(world()).Record(world(), "sound", clip, &gameObject(), transform().position());
  endsAt_ = loop ? 1e300 : world().time().timeAsDouble + clipLength / std::max(pitch, 0.01f);
}

void AudioSource::Stop() {
  endsAt_ = -1;
}

void AudioSource::PlayOneShot(const std::string& clipName, float) {
  if (clipName.empty()) return;
  PresentationLog::Of(world()).Record(world(), "sound", clipName, &gameObject(), transform().position());
}

bool AudioSource::isPlaying() const {
  return isActiveAndEnabled() && world().time().timeAsDouble < endsAt_;
}

void AudioSource::PlayClipAtPoint(World& world, const std::string& clipName, const Vector3& position, float) {
  if (!clipName.empty()) PresentationLog::Of(world).Record(world, "sound", clipName, nullptr, position);
}

void Animator::SetTrigger(const std::string& name) {
  triggers_[name] = true;
  PresentationLog::Of(world()).Record(world(), "animation", name, &gameObject(), transform().position());
}

void Animator::Play(const std::string& state) {
  state_ = state;
  PresentationLog::Of(world()).Record(world(), "animation", state, &gameObject(), transform().position());
}

float Animator::GetFloat(const std::string& name) const {
  auto it = floats_.find(name);
  return it == floats_.end() ? 0.0f : it->second;
}
bool Animator::GetBool(const std::string& name) const {
  auto it = bools_.find(name);
  return it != bools_.end() && it->second;
}
int Animator::GetInteger(const std::string& name) const {
  auto it = ints_.find(name);
  return it == ints_.end() ? 0 : it->second;
}

void ParticleSystem::Awake() {
  if (playOnAwake) Play();
}

void ParticleSystem::Play() {
  playing_ = true;
  endsAt_ = loop ? 1e300 : world().time().timeAsDouble + duration;
  PresentationLog::Of(world()).Record(world(), "effect", gameObject().name(), &gameObject(),
                                      transform().position());
}

void ParticleSystem::Stop() {
  playing_ = false;
}

bool ParticleSystem::isPlaying() const {
  return playing_ && world().time().timeAsDouble < endsAt_;
}

void RegisterPresentationComponents(ContentRegistry& r) {
  r.Register<Camera>("Camera").Field("fieldOfView", &Camera::fieldOfView).Field("depth", &Camera::depth);
  r.Register<AudioListener>("AudioListener");
  r.Register<Renderer>("Renderer")
      .Field("color", &Renderer::color)
      .Field("material", &Renderer::material)
      .Field("mesh", &Renderer::mesh);
  r.Register<Light>("Light")
      .Field("intensity", &Light::intensity)
      .Field("range", &Light::range)
      .Field("color", &Light::color);
  r.Register<AudioSource>("AudioSource")
      .Field("clip", &AudioSource::clip)
      .Field("volume", &AudioSource::volume)
      .Field("loop", &AudioSource::loop)
      .Field("playOnAwake", &AudioSource::playOnAwake)
      .Field("clipLength", &AudioSource::clipLength);
  r.Register<Animator>("Animator").Field("speed", &Animator::speed);
  r.Register<ParticleSystem>("ParticleSystem")
      .Field("duration", &ParticleSystem::duration)
      .Field("loop", &ParticleSystem::loop)
      .Field("playOnAwake", &ParticleSystem::playOnAwake);
}

}  // namespace vekt
