// Input: named axes and buttons, keys, the mouse. Read from a provider once per frame, so a button
// reads "down" for exactly one frame.
//
// Programs and tests drive input through ScriptedInput (the autopilot too); a real device provider
// would implement InputProvider the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/math.h"
#include "platform/time.h"

namespace vekt {

// clang-format off
enum class Key {
  None,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  Space, Return, Escape, Tab, Backspace,
  LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  UpArrow, DownArrow, LeftArrow, RightArrow,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Mouse0, Mouse1, Mouse2,
};
// clang-format on

// What the input devices report for one frame.
struct InputState {
  std::unordered_map<std::string, float> axes;
  std::unordered_set<std::string> buttons;
  std::unordered_set<Key> keys;
  Vector2 mousePosition{0, 0};
};

class InputProvider {
 public:
  virtual ~InputProvider() = default;
  // Fills the state for the frame that starts at `time`.
  virtual void Poll(InputState& state, const Time& time) = 0;
};

// Input set by hand: values stay until changed; Tap presses for exactly one frame.
class ScriptedInput : public InputProvider {
 public:
  void SetAxis(const std::string& name, float value) { state_.axes[name] = value; }
  void Press(const std::string& button) { state_.buttons.insert(button); }
  void Release(const std::string& button) { state_.buttons.erase(button); }
  void Tap(const std::string& button) { taps_.insert(button); }
  void PressKey(Key key) { state_.keys.insert(key); }
  void ReleaseKey(Key key) { state_.keys.erase(key); }
  void TapKey(Key key) { keyTaps_.insert(key); }
  void SetMousePosition(Vector2 p) { state_.mousePosition = p; }
  void Clear() { state_ = {}; }
  // Called before every poll: lets a script (the autopilot) decide this frame's input.
  void SetScript(std::function<void(ScriptedInput&, const Time&)> script) { script_ = std::move(script); }

  void Poll(InputState& state, const Time& time) override;

 private:
  InputState state_;
  std::unordered_set<std::string> taps_;
  std::unordered_set<Key> keyTaps_;
  std::function<void(ScriptedInput&, const Time&)> script_;
};

enum class CursorLockMode { None, Locked, Confined };

class Input {
 public:
  // The provider defaults to a ScriptedInput owned by the World.
  void SetProvider(std::unique_ptr<InputProvider> provider);
  InputProvider* provider() const { return provider_.get(); }
  // The default provider, or null when another one was set.
  ScriptedInput* scripted() const;

  float GetAxis(const std::string& name) const;
  float GetAxisRaw(const std::string& name) const { return GetAxis(name); }
  bool GetButton(const std::string& name) const;
  bool GetButtonDown(const std::string& name) const;
  bool GetButtonUp(const std::string& name) const;
  bool GetKey(Key key) const;
  bool GetKeyDown(Key key) const;
  bool GetKeyUp(Key key) const;
  Vector2 mousePosition() const { return current_.mousePosition; }

  CursorLockMode cursorLock = CursorLockMode::None;
  bool cursorVisible = true;

  // Reads this frame's state; called by the World at the start of every frame.
  void Poll(const Time& time);

 private:
  std::unique_ptr<InputProvider> provider_ = std::make_unique<ScriptedInput>();
  InputState current_, previous_;
};

}  // namespace vekt
