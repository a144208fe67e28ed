// The local player's movement: walking, running, crouching, sliding, jumping, ladders, falls with fall
// damage, and the parachute descent every player object starts with (a battle-royale player arrives
// from the transport airplane; elsewhere the first landing comes a frame after the spawn).
//
// It runs only on the owner's copy; the copies others see move by the player's network sync. It moves
// the object's character capsule, reports hurting landings to the health manager (GetFallDamage), and
// reads its input from the game input (player_input.h) or, on a touch device, the on-screen joystick.
//
// Frame: Update handles posture, jump and crouch requests, landing and the height of a fall; each
// physics step (FixedUpdate) turns input into the capsule's move.
//
// The template's capsule stands on the object's origin (its feet). Crouching and sliding shorten it to
// 1.4 keeping the feet where they are, and lower the camera root by as much as the capsule's top.
#pragma once

#include <cstdint>
#include <string>

#include "game/combat/links.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

class CharacterController;
class Collider;
class kz_PlayerHealthManager;
class kz_GunManager;
class kz_Ladder;
class kz_ChatRoom;

enum class PlayerState : int32_t {
  Idle = 0,
  Walking = 1,
  Running = 2,
  Crouching = 3,
  Jumping = 4,
  Climbing = 5,
  Sliding = 6
};
template <>
struct EnumMembers<PlayerState> {
  static constexpr EnumMember<PlayerState> list[] = {
      {"Idle", PlayerState::Idle},       {"Walking", PlayerState::Walking},
      {"Running", PlayerState::Running}, {"Crouching", PlayerState::Crouching},
      {"Jumping", PlayerState::Jumping}, {"Climbing", PlayerState::Climbing},
      {"Sliding", PlayerState::Sliding}};
};

class kz_FirstPersonController : public Component, public IPlayerMotion {
 public:
  // Settings (template fields) -------------------------------------------------------------------
  float WalkSpeed = 4.5f;
  float runSpeed = 8;
  float crouchSpeed = 2;
  float slideSpeed = 10;
  float climbSpeed = 1;
  float jumpSpeed = 5;
  float slideTime = 0.75f;    // seconds
  float slideFriction = 10;   // speed lost per second
  float JumpMinRate = 0.82f;  // seconds between two jumps
  float AirControlMultiplier = 0.8f;
  float m_StickToGroundForce = 10;
  float m_GravityMultiplier = 2;
  bool RunFovEffect = true;
  bool KeepToCrouch = true;  // crouch while held (false: each press toggles)
  bool FallDamage = true;
  float SafeFallDistance = 3;
  float DeathFallDistance = 15;
  float headBobMagnitude = 0.9f;
  float FootStepVolume = 0.25f;
  float lookSensitivity = 1;     // degrees per unit of the look axes
  Ref<GameObject> InairObject;   // the parachute, shown while parachuting
  Ref<GameObject> FPSWeaponCam;  // the first-person weapon camera
  Ref<Transform> CameraRoot;     // the view: pitched by the look, lowered by crouching
  std::string StandIcon, CrouchIcon;
  std::string JumpSound = "jump", LandSound = "land", SlideSound = "slide";

  // Run-time state ------------------------------------------------------------------------------
  PlayerState State = PlayerState::Idle;
  bool m_Jump = false;
  bool FirstJump = true;
  bool Parachuting = true;
  Vector2 m_Input{0, 0};
  Vector3 m_MoveDir{0, 0, 0};
  bool m_PreviouslyGrounded = false;
  bool m_Jumping = false;
  bool Crounching = false;
  Vector3 m_Velocity{0, 0, 0};  // the capsule's velocity
  float VelocityMagnitude = 0;  // horizontal speed of the capsule
  bool isControlable = true;
  bool Finish = false;
  bool isClimbing = false;
  bool isFalling = false;
  float PostGroundVerticalPos = 0;
  int32_t JumpDirection = 0;  // 0 undecided, 1 going up, -1 going down
  float HigherPointOnJump = 0;
  float lastJumpTime = -1000;
  bool hasTouchGround = false;
  bool JumpInmune = false;
  float fallingTime = 0;
  float RunFov = 0;
  bool haslanding = false;
  float slideForce = 0;
  float lastSlideTime = -1000;
  bool hasPlatformJump = false;
  float PlatformJumpForce = 0;
  float speed = 0;
  Vector3 feetPositionOffset{0, 0.8f, 0};
  int32_t WeaponWeight = 1;
  std::string shownPostureIcon;  // StandIcon or CrouchIcon, as the HUD shows it

  // Operations --------------------------------------------------------------------------------------
  void OnMatchStart() { isControlable = true; }
  void OnRoundEnd() { Finish = true; }
  // The mobile jump button.
  void OnJump();
  // The mobile crouch button: toggles crouching.
  void OnCrouchClicked();
  // A jump pad: the next grounded step jumps with `force`, and its landing does not hurt.
  void PlatformJump(float force);
  // A ladder trigger was entered.
  void LadderTrigger(kz_Ladder& ladder, bool top);

  bool isGrounded() const;
  bool isMine() const { return owner_; }
  // IPlayerMotion
  bool IsRunning() const override { return State == PlayerState::Running; }
  Vector3 Velocity() const override { return m_Velocity; }

  // Per frame and per physics step, owner only.
  void OnUpdate();
  void OnFixedUpdate();

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;
  void Update() override { OnUpdate(); }
  void FixedUpdate() override { OnFixedUpdate(); }
  void OnTriggerEnter(Collider& other) override;

 private:
  void Look();
  void MovementInput();
  void SetCrouch(bool crouch);
  void DoSlide();
  void EndSlide();
  void Landing();
  void FallDamageOnLanding();
  void TrackFall();
  void Posture();
  void ReadInput(float& outSpeed);
  void ShowPostureIcon(bool crouched);
  void Sound(const std::string& clip, float volume);
  Task ClimbOut(Vector3 exit, float duration);
  Vector3 CapsuleCenter() const;
  // The height of the ground right under the capsule's middle; false when there is none near.
  bool SurfaceUnder(float& height) const;
  bool InputAllowed();

  bool owner_ = false;
  Ref<CharacterController> capsule_;
  Ref<kz_PlayerHealthManager> health_;
  Ref<kz_GunManager> guns_;
  Ref<kz_Ladder> ladder_;
  float capsuleRadious = 0.05f;
  float standHeight_ = 2, standCenterY_ = 0;
  float cameraHeight_ = 0;
  float groundHeight_ = 0;    // height the capsule last stood at
  float groundSurface_ = 0;   // height of the ground it stood on
  float takeOffSurface_ = 0;  // groundSurface_ when it left the ground
  bool crouchHeld_ = false;
  CoroutineHandle climbOut_;
  Ref<kz_ChatRoom> chat_;
  float nextChatLookup_ = 0;
};

// A jump pad: a trigger that throws a player up.
class kz_JumpPlatform : public Component {
 public:
  float JumpForce = 15;
  std::string JumpSound;
  void OnTriggerEnter(Collider& other) override;
};

// A ladder: children "BottomTrigger" and "TopTrigger" (trigger colliders) toggle climbing; "Bottom" is
// where a player starting the climb is put, "Exit" where a player leaving at the top is carried.
class kz_Ladder : public Component {
 public:
  bool usable = true;
  Ref<Transform> Bottom;
  Ref<Transform> Exit;
  float ExitTime = 0.5f;  // seconds of the scripted move out at the top
};

}  // namespace vekt
