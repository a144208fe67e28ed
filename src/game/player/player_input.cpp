/*
 * Answers the button queries of the local player and lets a program play in his place.
 * ScriptedPlayer keeps the wanted movement, turn, fire and aim in its own fields, and BeforePoll
 * copies them into the scripted input or the touch controls ahead of each poll. Run, crouch, jump
 * and reload skip that step and go to the scripted input at once.
 */
#include "game/player/player_input.h"

#include "game/combat/links.h"
#include "game/match/hud.h"

namespace vekt {

namespace {
bool Read(const Input& in, const char* button, Key key, InputKind kind) {
  switch (kind) {
    case InputKind::Down:
      return in.GetButtonDown(button) || in.GetKeyDown(key);
    case InputKind::Up:
      return in.GetButtonUp(button) || in.GetKeyUp(key);
    case InputKind::Hold:
      return in.GetButton(button) || in.GetKey(key);
  }
  return false;
}
}  // namespace

bool RunInput(const Input& in, InputKind kind) {
  return Read(in, PlayerInputNames::Run, Key::LeftShift, kind);
}
bool CrouchInput(const Input& in, InputKind kind) {
  return Read(in, PlayerInputNames::Crouch, Key::C, kind);
}
bool JumpInput(const Input& in, InputKind kind) {
  return Read(in, PlayerInputNames::Jump, Key::Space, kind);
}

bool IsChatting(World& world) {
  kz_ChatRoom* chat = world.Instance<kz_ChatRoom>();
  return chat && chat->isChatting;
}

// A null chat counts as nobody typing, so a scene without a chat room depends on the cursor lock
// alone.
bool PlayInputAllowed(World& world, const kz_ChatRoom* chat) {
  return world.input().cursorLock == CursorLockMode::Locked && !(chat && chat->isChatting);
}

bool PlayInputAllowed(World& world) {
  return PlayInputAllowed(world, world.Instance<kz_ChatRoom>());
}

// ---------------------------------------------------------------------------------------------
// ScriptedPlayer

ScriptedPlayer::ScriptedPlayer(World& world) : world_(world), input_(world.input().scripted()) {
  // With no scripted input, input_ stays null and the cursor is left as it was; the methods that
  // write to input_ directly test for that.
  if (!input_) {
    world.log().Error("A scripted player needs the World's scripted input");
    return;
  }
  LockCursor(world, true);
  // The callback holds a bare pointer to this object, which is why the destructor has to take it
  // out again.
  input_->SetScript([this](ScriptedInput& in, const Time& t) { BeforePoll(in, t); });
}

// The World may have been given another input provider meanwhile, so input_ is used only if it is
// still the current one.
ScriptedPlayer::~ScriptedPlayer() {
  if (input_ && world_.input().scripted() == input_) input_->SetScript(nullptr);
}

// The script runs first, so a Move, Look or Fire it calls takes effect in the same frame.
void ScriptedPlayer::BeforePoll(ScriptedInput& in, const Time& t) {
  if (script_) script_(*this, t);
  TouchControls& touch = TouchControls::Of(world_);
  if (touch.mobile) {
    touch.joystick = {right_, forward_};
    touch.fire = fire_;
    touch.aim = aim_;
    // The axes and buttons of the other path are cleared, or values written before the switch to
    // touch would stay in force.
    in.SetAxis(PlayerInputNames::Horizontal, 0);
    in.SetAxis(PlayerInputNames::Vertical, 0);
    in.Release(PlayerInputNames::Fire);
    in.Release(PlayerInputNames::Aim);
  } else {
    in.SetAxis(PlayerInputNames::Horizontal, right_);
    in.SetAxis(PlayerInputNames::Vertical, forward_);
    if (fire_)
      in.Press(PlayerInputNames::Fire);
    else
      in.Release(PlayerInputNames::Fire);
    if (aim_)
      in.Press(PlayerInputNames::Aim);
    else
      in.Release(PlayerInputNames::Aim);
  }
  // A turn lasts one frame.
  in.SetAxis(PlayerInputNames::LookX, lookX_);
  in.SetAxis(PlayerInputNames::LookY, lookY_);
  lookX_ = lookY_ = 0;
}

void ScriptedPlayer::Move(float forward, float right) {
  forward_ = forward;
  right_ = right;
}

void ScriptedPlayer::Run(bool held) {
  if (!input_) return;
  if (held)
    input_->Press(PlayerInputNames::Run);
  else
    input_->Release(PlayerInputNames::Run);
}

void ScriptedPlayer::Crouch(bool held) {
  if (!input_) return;
  if (held)
    input_->Press(PlayerInputNames::Crouch);
  else
    input_->Release(PlayerInputNames::Crouch);
}

void ScriptedPlayer::Jump() {
  if (input_) input_->Tap(PlayerInputNames::Jump);
}

// Turns add up until the next poll: Look(10, 0) followed by Look(5, 0) turns 15 degrees in one
// frame.
void ScriptedPlayer::Look(float yawDegrees, float pitchDegrees) {
  lookX_ += yawDegrees;
  lookY_ += pitchDegrees;
}

void ScriptedPlayer::Fire(bool held) {
  fire_ = held;
}

void ScriptedPlayer::Aim(bool held) {
  aim_ = held;
}

void ScriptedPlayer::Reload() {
  if (input_) input_->TapKey(Key::R);
}

// Leaving touch mode resets the whole TouchControls, so no joystick or fire value outlives it.
void ScriptedPlayer::Touch(bool mobile) {
  TouchControls& touch = TouchControls::Of(world_);
  touch.mobile = mobile;
  if (!mobile) touch = {};
}

// Run and crouch are released right away, the rest at the next BeforePoll. The script stays set
// and can press things again.
void ScriptedPlayer::Stop() {
  forward_ = right_ = lookX_ = lookY_ = 0;
  fire_ = aim_ = false;
  if (!input_) return;
  input_->Release(PlayerInputNames::Run);
  input_->Release(PlayerInputNames::Crouch);
}

void ScriptedPlayer::SetScript(std::function<void(ScriptedPlayer&, const Time&)> script) {
  script_ = std::move(script);
}

}  // namespace vekt
