/*
 * Keeps the input state of the latest poll and the one before it, and answers queries by comparing
 * them. A provider fills the current state; ScriptedInput does so from values held in code. Down
 * and Up queries hold for one poll only, so polling twice in a frame would lose them.
 */
#include "platform/input.h"

namespace vekt {

void ScriptedInput::Poll(InputState& state, const Time& time) {
  // Runs first, so what the script changes counts in this same poll.
  if (script_) script_(*this, time);
  state = state_;
  // Taps go into the copy and not into state_, so they last a single poll.
  for (auto& b : taps_) state.buttons.insert(b);
  for (auto k : keyTaps_) state.keys.insert(k);
  taps_.clear();
  keyTaps_.clear();
}

void Input::SetProvider(std::unique_ptr<InputProvider> provider) {
  // Null selects a ScriptedInput, so Poll has a provider to call.
  provider_ = provider ? std::move(provider) : std::make_unique<ScriptedInput>();
}

ScriptedInput* Input::scripted() const {
  return dynamic_cast<ScriptedInput*>(provider_.get());
}

void Input::Poll(const Time& time) {
  previous_ = std::move(current_);
  current_ = {};
  provider_->Poll(current_, time);
}

float Input::GetAxis(const std::string& name) const {
  auto it = current_.axes.find(name);
  return it == current_.axes.end() ? 0.0f : it->second;
}
bool Input::GetButton(const std::string& name) const {
  return current_.buttons.count(name) > 0;
}
bool Input::GetButtonDown(const std::string& name) const {
  return current_.buttons.count(name) > 0 && previous_.buttons.count(name) == 0;
}
bool Input::GetButtonUp(const std::string& name) const {
  return current_.buttons.count(name) == 0 && previous_.buttons.count(name) > 0;
}
bool Input::GetKey(Key key) const {
  return current_.keys.count(key) > 0;
}
bool Input::GetKeyDown(Key key) const {
  return current_.keys.count(key) > 0 && previous_.keys.count(key) == 0;
}
bool Input::GetKeyUp(Key key) const {
  return current_.keys.count(key) == 0 && previous_.keys.count(key) > 0;
}

}  // namespace vekt
