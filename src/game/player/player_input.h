// The game input of the local player, in one place: the names of the axes and buttons that the
// first-person controller and the guns read, whether play input is allowed at all, and ScriptedPlayer,
// the one way a program (the autopilot, a bot harness, a test) plays the local player. ScriptedPlayer
// writes the World's scripted input; the controller and the guns read it exactly as they read a
// keyboard, so there is no second movement path.
//
//   ScriptedPlayer pilot(world);   // the World's own ScriptedInput; locks the cursor for play
//   pilot.Move(1, 0);              // forward, no strafe (stays until changed)
//   pilot.Run(true);
//   pilot.Look(15, 0);             // turn 15 degrees right over the next frame
//   pilot.Jump();                  // one press
//   pilot.Fire(true);
#pragma once

#include <functional>

#include "platform/engine.h"
#include "platform/input.h"

namespace vekt {

// How a run, crouch or jump query reads its button.
enum class InputKind : int32_t { Down = 0, Up = 1, Hold = 2 };

struct PlayerInputNames {
  static constexpr const char* Horizontal = "Horizontal";  // strafe, -1 left .. 1 right
  static constexpr const char* Vertical = "Vertical";      // -1 back .. 1 forward
  static constexpr const char* LookX = "Mouse X";          // degrees of yaw this frame (× sensitivity)
  static constexpr const char* LookY = "Mouse Y";          // degrees of pitch up this frame
  static constexpr const char* Scroll = "Mouse ScrollWheel";
  static constexpr const char* Run = "Run";        // or left shift
  static constexpr const char* Jump = "Jump";      // or space
  static constexpr const char* Crouch = "Crouch";  // or C
  static constexpr const char* Fire = "Fire1";     // or the left mouse button
  static constexpr const char* Aim = "Fire2";      // or the right mouse button
};

// The run, crouch and jump buttons (a named button or its key) read as `kind`.
bool RunInput(const Input& in, InputKind kind);
bool CrouchInput(const Input& in, InputKind kind);
bool JumpInput(const Input& in, InputKind kind);

class kz_ChatRoom;

// Play input is read: the cursor is locked for play and the chat is not being typed in.
bool PlayInputAllowed(World& world);
// The same with the chat already looked up (null: the scene has none).
bool PlayInputAllowed(World& world, const kz_ChatRoom* chat);
// The chat's input field is being typed in.
bool IsChatting(World& world);

// Plays the local player of one World through its scripted input. Values set here stay until changed,
// except Jump and Reload (one press) and Look (one frame's turn).
class ScriptedPlayer {
 public:
  // Uses the World's default ScriptedInput (logs an error and does nothing when another provider was
  // set) and locks the cursor, as the match does when a player spawns.
  explicit ScriptedPlayer(World& world);
  ScriptedPlayer(const ScriptedPlayer&) = delete;
  ScriptedPlayer& operator=(const ScriptedPlayer&) = delete;
  ~ScriptedPlayer();

  // Movement axes: forward -1..1, right -1..1. On a touch device (`Touch(true)`) they are the
  // joystick instead (whose forward axis the controller scales by 1.25: 0.8 walks, 1 runs).
  void Move(float forward, float right);
  void Run(bool held);
  void Crouch(bool held);
  void Jump();
  // Turns by these degrees over the next frame (yaw right, pitch up).
  void Look(float yawDegrees, float pitchDegrees);
  void Fire(bool held);
  void Aim(bool held);
  void Reload();
  // Plays as a touch device: the movement axes go to the on-screen joystick, fire and aim to the
  // touch buttons.
  void Touch(bool mobile);
  // Releases everything.
  void Stop();
  // Called before every frame's input is read, to decide that frame's input (an autopilot's brain).
  void SetScript(std::function<void(ScriptedPlayer&, const Time&)> script);

  World& world() const { return world_; }
  ScriptedInput* input() const { return input_; }

 private:
  void BeforePoll(ScriptedInput& in, const Time& time);
  World& world_;
  ScriptedInput* input_;
  std::function<void(ScriptedPlayer&, const Time&)> script_;
  float forward_ = 0, right_ = 0;
  float lookX_ = 0, lookY_ = 0;
  bool fire_ = false, aim_ = false;
};

}  // namespace vekt
