/*
 * Moves the player's body on its owner's copy: view, walking, crouching, sliding, jumping, falling
 * and climbing. OnUpdate turns the view, notes jump and crouch requests and watches for take-off
 * and landing; OnFixedUpdate reads the movement axes, builds m_MoveDir and moves the capsule. The
 * two share State, the jump flags and the ground heights: a step that ends on the ground records
 * where it stood, and the next take-off measures its fall from there. Awake has to come first,
 * because both return early without the capsule it finds.
 */
#include "game/player/first_person_controller.h"

#include <cmath>

#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/match/event_handler.h"
#include "game/match/hud.h"
#include "game/player/player_input.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
constexpr float kCrouchHeight = 1.4f;
constexpr float kParachuteSpeed = 5;
constexpr float kParachuteGravityFactor = 15;
constexpr float kMobileForwardScale = 1.25f;
constexpr float kRunFov = 8;
constexpr float kMinFallTime = 0.4f;
constexpr float kSlideCooldownFactor = 1.2f;
constexpr float kPitchLimit = 80;
// The capsule's measured speed carries float noise: walking at exactly WalkSpeed must not read as
// faster than walking.
constexpr float kSpeedTolerance = 0.05f;
// Drops are taken to the centimetre (ground probes are a millimetre or two off): 15 m measured as
// 14.9986 still deals 100, 3 m measured as 3.0012 still deals nothing.
float ToCentimetres(float metres) {
  return std::round(metres * 100.0f) / 100.0f;
}

void Effect(World& world, const GameObject& at, std::string name) {
  PresentationLog::Of(world).Record(world, "effect", std::move(name), &at, at.transform().position());
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void kz_FirstPersonController::Awake() {
  // On other copies the capsule, health and gun references stay empty, and the frame and physics
  // methods return at once.
  owner_ = IsOwnersCopy(*this);
  if (!owner_) return;
  capsule_ = GetComponent<CharacterController>();
  health_ = GetComponent<kz_PlayerHealthManager>();
  guns_ = GetComponent<kz_GunManager>();
  if (!CameraRoot) CameraRoot = transform().Find("Head");
  if (CameraRoot) cameraHeight_ = CameraRoot->localPosition().y;
  // Read while the capsule still has its standing shape, since Posture changes it later and works
  // out both shapes from these values. The probe radius is a tenth of the capsule's, so 0.5 gives
  // 0.05 and the ground casts test only what lies under the middle.
  if (CharacterController* c = capsule_.get()) {
    capsuleRadious = c->radius() * 0.1f;
    standHeight_ = c->height();
    standCenterY_ = c->center().y;
  }
  IMatchClock* clock = FindInterface<IMatchClock>(world());
  // Without a match clock the player can move at once; with one, only if the clock has been
  // initialized.
  isControlable = !clock || clock->Initialized();
  if (InairObject) InairObject->SetActive(true);
  shownPostureIcon = StandIcon;
}

bool kz_FirstPersonController::InputAllowed() {
  // The scene's chat, looked up once a second at most (a frame's input asks several times).
  float now = world().time().time;
  if (!chat_ && now >= nextChatLookup_) {
    chat_ = world().Instance<kz_ChatRoom>();
    nextChatLookup_ = now + 1.0f;
  }
  return PlayInputAllowed(world(), chat_.get());
}

void kz_FirstPersonController::Start() {
  // The parts of one body never touch each other: the capsule moves through its own hit boxes, and
  // the hit boxes (which only bullets look for) overlap without contacts to compute. On every copy.
  std::vector<Collider*> parts = gameObject().GetComponentsInChildren<Collider>(true);
  Physics& physics = world().physics();
  for (size_t a = 0; a < parts.size(); ++a)
    for (size_t b = a + 1; b < parts.size(); ++b)
      if (!parts[a]->isTrigger() && !parts[b]->isTrigger()) physics.IgnoreCollision(*parts[a], *parts[b]);
}

void kz_FirstPersonController::OnEnable() {
  if (!owner_) return;
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onMatchStart.Subscribe(*this, [this] { OnMatchStart(); });
  hub.onRoundEnd.Subscribe(*this, [this] { OnRoundEnd(); });
}

void kz_FirstPersonController::OnDisable() {
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onMatchStart.Unsubscribe(this);
  hub.onRoundEnd.Unsubscribe(this);
}

bool kz_FirstPersonController::isGrounded() const {
  CharacterController* c = capsule_.get();
  return c && c->isGrounded();
}

bool kz_FirstPersonController::SurfaceUnder(float& height) const {
  CharacterController* c = capsule_.get();
  if (!c) return false;
  World& w = world();
  uint32_t mask = kDefaultRaycastLayers;
  for (const char* own : {"Player", "Character"})
    if (int layer = w.NameToLayer(own); layer >= 0) mask &= ~(1u << layer);
  RaycastHit hit;
  // Half the height reaches the capsule's foot, and the rest allows for the gap the capsule keeps
  // to the ground: height 2 and skin 0.08 give 1 + 0.08 + 0.25 = 1.33. `height` is left untouched
  // when nothing is hit.
  float reach = c->height() * 0.5f + c->skinWidth + 0.25f;
  if (!w.physics().SphereCast(CapsuleCenter(), capsuleRadious, {0, -1, 0}, &hit, reach, mask,
                              QueryTriggers::Ignore))
    return false;
  height = hit.point.y;
  return true;
}

Vector3 kz_FirstPersonController::CapsuleCenter() const {
  CharacterController* c = capsule_.get();
  return transform().TransformPoint(c ? c->center() : Vector3{0, 0, 0});
}

void kz_FirstPersonController::Sound(const std::string& clip, float volume) {
  if (!clip.empty()) AudioSource::PlayClipAtPoint(world(), clip, transform().position(), volume);
}

// ---------------------------------------------------------------------------------------------
// Each frame

void kz_FirstPersonController::OnUpdate() {
  if (!owner_ || !capsule_) return;
  const Time& t = world().time();
  m_Velocity = capsule_->velocity();
  VelocityMagnitude = std::hypot(m_Velocity.x, m_Velocity.z);
  // Comes before the Finish test, so the view can still turn when movement has stopped.
  Look();
  if (Finish) return;

  MovementInput();

  bool grounded = isGrounded();
  if (isClimbing || Component::IsRunning(climbOut_)) {
    // On a ladder nobody falls: the climb ends where the fall measure starts again.
    isFalling = false;
    JumpDirection = 0;
    groundHeight_ = PostGroundVerticalPos = HigherPointOnJump = transform().position().y;
    fallingTime = t.time;
    m_PreviouslyGrounded = grounded;
    Posture();
    return;
  }
  if (grounded && !m_PreviouslyGrounded) Landing();
  if (!grounded && !isFalling) {
    // Where the ground was left: the last height the capsule stood at (the physics step that left the
    // ground has already moved it down by the time this frame sees it).
    isFalling = true;
    PostGroundVerticalPos = HigherPointOnJump = groundHeight_;
    takeOffSurface_ = groundSurface_;
    fallingTime = t.time;
  }
  // Happens once, at the first time in the air: the weapon camera goes off here and Landing
  // switches it on again.
  if (FirstJump && !grounded) {
    if (FPSWeaponCam) FPSWeaponCam->SetActive(false);
    FirstJump = false;
  }
  if (isFalling && !grounded) TrackFall();
  // Walking off an edge: the downward push that held the capsule to the ground would otherwise
  // carry over as falling speed. After a jump the vertical speed has to stay.
  if (!grounded && !m_Jumping && m_PreviouslyGrounded) m_MoveDir.y = 0;
  m_PreviouslyGrounded = grounded;
  Posture();
}

void kz_FirstPersonController::Look() {
  if (!InputAllowed() || !CameraRoot) return;
  const Input& in = world().input();
  float yaw = in.GetAxis(PlayerInputNames::LookX) * lookSensitivity;
  float pitch = in.GetAxis(PlayerInputNames::LookY) * lookSensitivity;
  if (yaw == 0 && pitch == 0) return;
  Vector3 e = CameraRoot->localEulerAngles();
  // Euler angles may read 0 to 360, so the pitch is first brought to a signed angle: 350 becomes
  // -10, and an input of 5 makes it -15. Clamping 350 directly would throw the view to the lower
  // limit.
  float camPitch = math::Clamp(math::DeltaAngle(0, e.x) - pitch, -kPitchLimit, kPitchLimit);
  float camYaw = e.y;
  if (State == PlayerState::Sliding)
    camYaw += yaw;  // a slide keeps the body's heading; only the view turns
  else
    transform().Rotate({0, yaw, 0});
  CameraRoot->setLocalEulerAngles({camPitch, camYaw, 0});
}

void kz_FirstPersonController::MovementInput() {
  const Input& in = world().input();
  const Time& t = world().time();
  bool allowed = InputAllowed() && isControlable;
  if (State == PlayerState::Sliding) {
    // The slide slows down steadily: from a slideSpeed of 10 with a slideFriction of 6, half a
    // second leaves 7. ReadInput passes the same value on as the step's speed.
    slideForce -= t.deltaTime * slideFriction;
    speed = slideForce;
    if (allowed && JumpInput(in, InputKind::Down)) {
      m_Jump = true;
      State = PlayerState::Jumping;
    }
    return;
  }
  if (!allowed || TouchControls::Of(world()).mobile) return;  // touch: the on-screen buttons call in
  // Only a request is noted here. A key press shows in a single frame, which may have no physics
  // step, so the flag waits for OnFixedUpdate to take it on the ground.
  if (!m_Jump && !Crounching && t.time - lastJumpTime > JumpMinRate && JumpInput(in, InputKind::Down))
    m_Jump = true;
  if (m_Jumping || isClimbing) return;
  if (KeepToCrouch) {
    bool held = CrouchInput(in, InputKind::Hold);
    // Only a change of the key acts, so holding it does not undo a posture set through
    // OnCrouchClicked.
    if (held != crouchHeld_) {
      crouchHeld_ = held;
      SetCrouch(held);
    }
  } else if (CrouchInput(in, InputKind::Down)) {
    SetCrouch(!Crounching);
  }
}

void kz_FirstPersonController::SetCrouch(bool crouch) {
  if (crouch == Crounching) return;
  Crounching = crouch;
  if (crouch) {
    // Set before DoSlide, which replaces it with Sliding only when a slide can start. If the slide
    // is refused, the player simply crouches.
    State = PlayerState::Crouching;
    ShowPostureIcon(true);
    if (VelocityMagnitude > WalkSpeed + kSpeedTolerance) DoSlide();
  } else {
    // Standing up cuts a running slide short. The pending EndSlide must go, and the cooldown
    // starts now because EndSlide will not set it.
    if (IsInvoking("EndSlide")) {
      CancelInvoke("EndSlide");
      lastSlideTime = world().time().time;
    }
    State = PlayerState::Idle;
    ShowPostureIcon(false);
  }
}

void kz_FirstPersonController::ShowPostureIcon(bool crouched) {
  shownPostureIcon = crouched ? CrouchIcon : StandIcon;
  Effect(world(), gameObject(), crouched ? "crosshair crouch" : "crosshair stand");
}

void kz_FirstPersonController::OnJump() {
  if (!owner_ || m_Jump || Crounching) return;
  m_Jump = true;
}

void kz_FirstPersonController::OnCrouchClicked() {
  if (!owner_) return;
  SetCrouch(!Crounching);
}

void kz_FirstPersonController::PlatformJump(float force) {
  if (!owner_) return;
  PlatformJumpForce = force;
  hasPlatformJump = true;
  JumpInmune = true;
}

// ---------------------------------------------------------------------------------------------
// Slide

void kz_FirstPersonController::DoSlide() {
  const Time& t = world().time();
  // Counted from the end of the last slide: with a slideTime of 1 s, a slide that ended at 10 s
  // allows the next from 11.2 s.
  if (t.time - lastSlideTime < kSlideCooldownFactor * slideTime) return;
  CharacterController* c = capsule_.get();
  Vector3 forward = transform().forward();
  // The probe starts at the front of the capsule, lowered by feetPositionOffset, and looks 1 m
  // ahead. Parts of the player's own body do not block the slide.
  Vector3 from = CapsuleCenter() - feetPositionOffset + forward * (c ? c->radius() : 0.5f);
  for (const RaycastHit& hit :
       world().physics().RaycastAll(from, forward, 1.0f, kDefaultRaycastLayers, QueryTriggers::Ignore))
    if (hit.collider && !hit.collider->transform().IsChildOf(transform())) return;  // no room ahead
  State = PlayerState::Sliding;
  slideForce = slideSpeed;
  if (kz_GunManager* guns = guns_.get())
    if (kz_Gun* gun = guns->CurrentGun())
      PresentationLog::Of(world()).Record(world(), "animation", "slide-start", &gun->gameObject(),
                                          gun->transform().position());
  Sound(SlideSound, 0.7f);
  Invoke("EndSlide", slideTime, [this] { EndSlide(); });
}

void kz_FirstPersonController::EndSlide() {
  State = Crounching ? PlayerState::Crouching : PlayerState::Idle;
  lastSlideTime = world().time().time;
  // Hands the yaw the view gathered during the slide over to the body, so the player keeps looking
  // the same way: body 90 and camera 30 become body 120 and camera 0.
  if (CameraRoot) {
    Vector3 e = CameraRoot->localEulerAngles();
    transform().Rotate({0, e.y, 0});
    CameraRoot->setLocalEulerAngles({e.x, 0, 0});
  }
}

// ---------------------------------------------------------------------------------------------
// Landing and falls

void kz_FirstPersonController::Landing() {
  PresentationLog::Of(world()).Record(world(), "animation", "landing bob", &gameObject(),
                                      transform().position());
  isFalling = false;
  // haslanding is set only further down, so the first landing, the drop after a spawn, deals no
  // damage.
  if (FallDamage && hasTouchGround && haslanding)
    FallDamageOnLanding();
  else
    Sound(LandSound, 1.0f);
  // Cleared only after the damage has been worked out, which depends on the direction.
  JumpDirection = 0;
  haslanding = true;
  m_MoveDir.y = 0;
  m_Jumping = false;
  if (!Crounching && State != PlayerState::Sliding) State = PlayerState::Idle;
  if (InairObject) InairObject->SetActive(false);
  if (FPSWeaponCam) FPSWeaponCam->SetActive(true);
  Parachuting = false;
  Effect(world(), gameObject(), "small impact");
}

void kz_FirstPersonController::FallDamageOnLanding() {
  // A jump pad's protection covers one landing, whatever the height, and is used up by it.
  if (JumpInmune) {
    JumpInmune = false;
    return;
  }
  // fallingTime is the moment the ground was left. Steps and short hops of 0.4 s or less deal
  // nothing and make no landing sound.
  if (world().time().time - fallingTime <= kMinFallTime) return;
  float height = transform().position().y;
  // The drop from where the ground was left (going down: from surface to surface, so that how closely
  // the capsule rests on each does not count) or from the top of the jump (going up).
  float surface = 0;
  float drop = JumpDirection == -1 ? (SurfaceUnder(surface) ? std::fabs(surface - takeOffSurface_)
                                                            : std::fabs(height - PostGroundVerticalPos))
                                   : HigherPointOnJump - height;
  drop = ToCentimetres(drop);
  // A drop of exactly SafeFallDistance is still free. Damage is the drop as a percentage of
  // DeathFallDistance, rounded down: with 15 m, a drop of 7.5 m deals 50, and a deeper one than 15
  // m deals more than 100.
  if (drop > SafeFallDistance)
    if (kz_PlayerHealthManager* h = health_.get())
      h->GetFallDamage(static_cast<int32_t>(std::floor(drop / DeathFallDistance * 100)));
  Sound(LandSound, drop / DeathFallDistance);
}

// Decides once per fall whether the body first went up (1) or down (-1), and finds the top of a
// jump. While rising, PostGroundVerticalPos follows the height, and the first frame that is no
// higher fixes the top: heights 10, 10.5, 11.2, 11.0 give HigherPointOnJump 11.2.
void kz_FirstPersonController::TrackFall() {
  float height = transform().position().y;
  if (JumpDirection == 0) {
    if (height != PostGroundVerticalPos) JumpDirection = height > PostGroundVerticalPos ? 1 : -1;
  } else if (JumpDirection == 1) {
    if (height > PostGroundVerticalPos)
      PostGroundVerticalPos = height;
    else
      HigherPointOnJump = PostGroundVerticalPos;
  }
}

// Gives the capsule its standing or low shape at once and lets the camera glide after it. The
// centre drops by half the lost height so that the feet stay put: height 2 around 0 has its foot
// at -1, and height 1.4 around -0.3 has it at -1 too.
void kz_FirstPersonController::Posture() {
  CharacterController* c = capsule_.get();
  bool low = Crounching || State == PlayerState::Sliding;
  float shrink = standHeight_ - kCrouchHeight;
  float height = low ? kCrouchHeight : standHeight_;
  float centerY = low ? standCenterY_ - shrink * 0.5f : standCenterY_;
  if (c && (c->height() != height || c->center().y != centerY)) {
    c->setHeight(height);
    c->setCenter({c->center().x, centerY, c->center().z});
    c->ShapeChanged();
  }
  if (Transform* cam = CameraRoot.get()) {
    Vector3 p = cam->localPosition();
    float target = low ? cameraHeight_ - shrink : cameraHeight_;
    p.y = math::Lerp(p.y, target, 8 * world().time().deltaTime);
    cam->setLocalPosition(p);
  }
}

// ---------------------------------------------------------------------------------------------
// Each physics step

void kz_FirstPersonController::ReadInput(float& outSpeed) {
  const Time& t = world().time();
  bool grounded = isGrounded();
  TouchControls& touch = TouchControls::Of(world());
  if (State == PlayerState::Sliding) {
    m_Input = {0, 1};  // a slide goes on whatever the input
    outSpeed = slideForce;
    return;
  }
  m_Input = {0, 0};
  if (InputAllowed() && isControlable) {
    const Input& in = world().input();
    if (touch.mobile)
      m_Input = {touch.joystick.x, touch.joystick.y * kMobileForwardScale};
    else
      m_Input = {in.GetAxis(PlayerInputNames::Horizontal), in.GetAxis(PlayerInputNames::Vertical)};
    bool moving = m_Input.x != 0 || m_Input.y != 0;
    if (State != PlayerState::Climbing) {
      if (!moving) {
        if (grounded && !Crounching && !m_Jumping) State = PlayerState::Idle;
      } else if (!m_Jumping) {
        // On touch, pushing the stick far forward means running: 0.9 scaled by 1.25 is 1.125 and
        // runs, 0.7 gives 0.875 and walks. This must be decided before the input is cut to length
        // 1 below.
        bool run = touch.mobile ? m_Input.y > 1 : RunInput(in, InputKind::Hold) && m_Input.y > 0;
        State = Crounching ? PlayerState::Crouching : run ? PlayerState::Running : PlayerState::Walking;
      }
    }
  } else if (State != PlayerState::Climbing && grounded && !Crounching && !m_Jumping) {
    State = PlayerState::Idle;
  }
  // A jump sets State to Jumping, so a player who jumps out of a run gets WalkSpeed while in the
  // air, not runSpeed.
  outSpeed = !isControlable                  ? 0
             : State == PlayerState::Running ? runSpeed
             : Crounching                    ? crouchSpeed
                                             : WalkSpeed;
  float len = std::hypot(m_Input.x, m_Input.y);
  // Keeps diagonals from being faster: (1, 1) becomes about (0.71, 0.71), while a half-pushed
  // stick keeps its smaller value.
  if (len > 1) m_Input = m_Input / len;
  if (RunFovEffect)
    RunFov = math::Lerp(RunFov, State == PlayerState::Running ? kRunFov : 0.0f, 6 * t.deltaTime);
}

void kz_FirstPersonController::OnFixedUpdate() {
  CharacterController* c = capsule_.get();
  // While ClimbOut is placing the body, the capsule must not move it as well.
  if (!owner_ || Finish || !c || !c->isActiveAndEnabled() || Component::IsRunning(climbOut_)) return;
  World& w = world();
  const Time& t = w.time();
  float dt = t.deltaTime;
  ReadInput(speed);

  // Has to come after ReadInput, whose forward axis drives the climb. Gravity and sideways
  // movement do not apply on a ladder.
  if (isClimbing && ladder_) {
    c->Move(math::Up() * (m_Input.y * climbSpeed * dt));
    return;
  }

  Vector3 desired = transform().forward() * m_Input.y + transform().right() * m_Input.x;
  uint32_t mask = kDefaultRaycastLayers;
  for (const char* own : {"Player", "Character"})
    if (int layer = w.NameToLayer(own); layer >= 0) mask &= ~(1u << layer);
  RaycastHit ground;
  // On a slope the wish is laid along the surface, and only its x and z are used below, so the
  // level speed drops: straight up a 45 degree slope, (0, 0, 1) becomes (0, 0.5, 0.5), half the
  // speed.
  if (w.physics().SphereCast(CapsuleCenter(), capsuleRadious, {0, -1, 0}, &ground, c->height() * 0.5f, mask,
                             QueryTriggers::Ignore))
    desired = math::ProjectOnPlane(desired, ground.normal);

  Vector3 gravity = w.physics().gravity * m_GravityMultiplier;
  bool grounded = c->isGrounded();
  if (grounded) {
    m_MoveDir.x = desired.x * speed;
    m_MoveDir.z = desired.z * speed;
    // The constant push downwards keeps the capsule in contact, since isGrounded tells whether the
    // last Move touched the ground.
    m_MoveDir.y = -m_StickToGroundForce;
    hasTouchGround = true;
    // Requests wait until a grounded step takes them. A jump pad's force wins over an ordinary
    // jump, and both flags are cleared together so that one take-off does not lead to a second.
    if (m_Jump || hasPlatformJump) {
      m_MoveDir.y = hasPlatformJump ? PlatformJumpForce : jumpSpeed;
      Sound(JumpSound, 1.0f);
      m_Jumping = true;
      m_Jump = hasPlatformJump = false;
      State = PlayerState::Jumping;
      lastJumpTime = t.time;
    }
  } else if (!Parachuting) {
    // Only the vertical speed builds up from step to step; x and z are set anew each time, so
    // steering in the air takes effect at once.
    m_MoveDir += gravity * dt;
    m_MoveDir.x = desired.x * speed * AirControlMultiplier;
    m_MoveDir.z = desired.z * speed * AirControlMultiplier;
  } else {
    // The parachute: the same descent every step, no accumulation.
    speed = kParachuteSpeed;
    m_MoveDir.y = gravity.y * dt * kParachuteGravityFactor;
    m_MoveDir.x = desired.x * speed * AirControlMultiplier;
    m_MoveDir.z = desired.z * speed * AirControlMultiplier;
  }
  c->Move(Parachuting && !grounded ? m_MoveDir * (speed * dt) : m_MoveDir * dt);
  // Where it stands: not while the capsule rolls over an edge with nothing under its middle.
  float surface = 0;
  if (c->isGrounded() && SurfaceUnder(surface)) {
    groundHeight_ = transform().position().y;
    groundSurface_ = surface;
  }
}

// ---------------------------------------------------------------------------------------------
// Ladders and jump pads

void kz_FirstPersonController::OnTriggerEnter(Collider& other) {
  if (!owner_) return;
  const std::string& name = other.gameObject().name();
  if (name != "BottomTrigger" && name != "TopTrigger") return;
  Transform* parent = other.transform().parent();
  // The ladder component sits on the parent of its two triggers; a trigger of that name without
  // one is ignored.
  if (kz_Ladder* ladder = parent ? parent->gameObject().GetComponent<kz_Ladder>() : nullptr)
    LadderTrigger(*ladder, name == "TopTrigger");
}

// Either trigger switches climbing on or off: coming from below, the bottom one starts the climb
// and the top one ends it, and going down it is the other way round. Triggers met while ClimbOut
// runs are ignored, or the body would be put back on the ladder it is leaving.
void kz_FirstPersonController::LadderTrigger(kz_Ladder& ladder, bool top) {
  if (!owner_ || !ladder.usable || Component::IsRunning(climbOut_)) return;
  isClimbing = !isClimbing;
  if (isClimbing) {
    State = PlayerState::Climbing;
    ladder_ = &ladder;
    // Drops the speed from before the climb, so that a fall after leaving the ladder starts from
    // rest.
    m_MoveDir = {0, 0, 0};
    if (!top && ladder.Bottom) transform().setPosition(ladder.Bottom->position());

  } else {
    State = PlayerState::Idle;
    ladder_.reset();
    if (top && ladder.Exit) climbOut_ = StartCoroutine(ClimbOut(ladder.Exit->position(), ladder.ExitTime));
  }
  Effect(world(), gameObject(), isClimbing ? "ladder on" : "ladder off");
}

// Moves the body in a straight line from where it is to the exit, starting with the next frame.
// With a duration of 0.5 s and frames of 0.125 s, d goes 0.25, 0.5, 0.75, 1; the cap at 1 makes it
// end exactly at the exit. A duration of 0 or less gets there in one frame.
Task kz_FirstPersonController::ClimbOut(Vector3 exit, float duration) {
  Vector3 from = transform().position();
  for (float d = 0; d < 1;) {
    co_await NextFrame{};
    d = duration > 0 ? std::min(1.0f, d + world().time().deltaTime / duration) : 1.0f;
    transform().setPosition(math::Lerp(from, exit, d));
  }
}

void kz_JumpPlatform::OnTriggerEnter(Collider& other) {
  if (!other.CompareTag("Player")) return;
  kz_FirstPersonController* controller = other.gameObject().GetComponent<kz_FirstPersonController>();
  if (!controller) return;
  // PlatformJump acts on the owner's copy only, and the launch itself waits for that body's next
  // grounded step. The sound below plays for any player body that enters.
  controller->PlatformJump(JumpForce);
  if (!JumpSound.empty()) AudioSource::PlayClipAtPoint(world(), JumpSound, transform().position());
}

}  // namespace vekt
