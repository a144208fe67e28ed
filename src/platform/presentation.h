// Presentation stand-ins: cameras, renderers, lights, audio, animation and particles, headless.
//
// Nothing is drawn or heard. Each component keeps the state a renderer would use, and the World's
// PresentationLog records what was played (sounds, animation triggers, effects) so tests and programs
// can see it as named events.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine.h"

namespace vekt {

// Named presentation events of one World ("sound", "Hit", object path), newest last.
struct PresentationEvent {
  std::string kind;  // "sound", "animation", "effect"
  std::string name;  // clip, trigger or effect name
  std::string object;
  Vector3 position{0, 0, 0};
  int64_t frame = 0;
};

class PresentationLog : public ServiceBase {
 public:
  // The World's log, created on first use.
  static PresentationLog& Of(World& world);
  void Record(World& world, std::string kind, std::string name, const GameObject* object, Vector3 position);
  const std::vector<PresentationEvent>& events() const { return events_; }
  size_t Count(std::string_view kind, std::string_view name) const;
  void Clear() { events_.clear(); }

 private:
  std::vector<PresentationEvent> events_;
};

class Camera : public Component {
 public:
  float fieldOfView = 60.0f;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  float depth = 0;
  // Screen of the headless display, in pixels.
  float pixelWidth = 1280, pixelHeight = 720;
  // Screen position (pixels, origin bottom-left) and depth in front of the camera (z; negative behind).
  Vector3 WorldToScreenPoint(const Vector3& world) const;
  // Viewport position (0..1) and depth.
  Vector3 WorldToViewportPoint(const Vector3& world) const;
  // The first enabled camera tagged "MainCamera" in the World's active objects.
  static Camera* Main(World& world);
};

class AudioListener : public Component {};

class Renderer : public Component {
 public:
  Color color = Color::White();
  std::string material;
  std::string mesh;
  // Drawn: enabled and active.
  bool isVisible() const { return isActiveAndEnabled(); }
};

class Light : public Component {
 public:
  float intensity = 1.0f;
  float range = 10.0f;
  Color color = Color::White();
};

class AudioSource : public Component {
 public:
  std::string clip;
  float volume = 1.0f;
  float pitch = 1.0f;
  bool loop = false;
  bool playOnAwake = false;
  // Length assumed for clips whose length is not known, in seconds.
  float clipLength = 1.0f;

  void Play();
  void Stop();
  void PlayOneShot(const std::string& clipName, float volumeScale = 1.0f);
  bool isPlaying() const;
  void Awake() override;
  // A sound at a point without a source object.
  static void PlayClipAtPoint(World& world, const std::string& clipName, const Vector3& position,
                              float volume = 1.0f);

 private:
  double endsAt_ = -1;
};

class Animator : public Component {
 public:
  float speed = 1.0f;
  void SetFloat(const std::string& name, float v) { floats_[name] = v; }
  void SetBool(const std::string& name, bool v) { bools_[name] = v; }
  void SetInteger(const std::string& name, int v) { ints_[name] = v; }
  void SetTrigger(const std::string& name);
  void ResetTrigger(const std::string& name) { triggers_.erase(name); }
  void Play(const std::string& state);
  float GetFloat(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int GetInteger(const std::string& name) const;
  bool IsTriggerSet(const std::string& name) const { return triggers_.count(name) > 0; }
  const std::string& currentState() const { return state_; }

 private:
  std::unordered_map<std::string, float> floats_;
  std::unordered_map<std::string, bool> bools_;
  std::unordered_map<std::string, int> ints_;
  std::unordered_map<std::string, bool> triggers_;
  std::string state_;
};

class ParticleSystem : public Component {
 public:
  float duration = 1.0f;
  bool loop = false;
  bool playOnAwake = true;
  void Play();
  void Stop();
  bool isPlaying() const;
  void Awake() override;

 private:
  bool playing_ = false;
  double endsAt_ = -1;
};

// Registers the presentation components for content files.
class ContentRegistry;
void RegisterPresentationComponents(ContentRegistry& registry);

}  // namespace vekt
