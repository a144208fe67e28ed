/*
 * Drives a bot through two loops: a repeating timer chooses the target and loots, and the frame
 * update moves, turns and shoots. Awake reads the name and team, then Start calls Init, which
 * makes the participant record and starts the timer. Target is the state they share: CheckTargets
 * picks it, Move walks to it instead of to Goal, and Aim and Fire do nothing without it. Both
 * loops act just on the client that controls the bot; elsewhere Update glides the copy after the
 * pose that OnSerializeView stored. Once death is set, thinking, moving and shooting stop.
 */
#include "game/bots/ai_shooter_agent.h"

#include <algorithm>
#include <cmath>

#include "game/bots/ai_manager.h"
#include "game/combat/bullet.h"
#include "game/combat/links.h"
#include "game/combat/object_pool.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/collaborators.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "platform/navigation.h"
#include "platform/physics.h"

namespace vekt {

namespace {
constexpr float kCornerReach = 0.8f;    // metres: a path corner counts as reached
constexpr float kRepathEvery = 3.0f;    // seconds
constexpr float kRepathMoved = 4.0f;    // metres the goal may move before a new path
constexpr float kTeleport = 5.0f;       // metres: a remote copy jumps instead of gliding
constexpr float kRemoteFollow = 12.0f;  // per second: how fast a remote copy closes on the stream
constexpr float kBulletSpeed = 200.0f;
constexpr float kGroundPush = -2.0f;  // metres per second down while grounded: keeps the feet on slopes

// Distances on the path and to the target ignore height, so a corner above or below the capsule's
// origin can still be reached.
Vector3 Flat(Vector3 v) {
  v.y = 0;
  return v;
}
// The bot's health adds this mark to the names of both the dead body and its aim point, so the
// test works on either transform.
bool IsDeadName(const std::string& name) {
  return name.find("(die)") != std::string::npos;
}
}  // namespace

// Falls back to the bot's own transform, so callers get a usable pointer without a null check.
Transform* kz_AIShooterAgent::AimTransform() const {
  if (AimTarget) return AimTarget.get();
  return &transform();
}

int32_t kz_AIShooterAgent::ViewID() const {
  NetworkView* v = GetComponent<NetworkView>();
  return v ? v->viewId() : 0;
}

// A bot without a network view counts as controlled here, so it also runs outside a room.
bool kz_AIShooterAgent::Controls() const {
  NetworkView* v = GetComponent<NetworkView>();
  return !v || v->IsMine();
}

void kz_AIShooterAgent::Awake() {
  body_ = GetComponent<CharacterController>();
  if (!AimTarget) AimTarget = transform().Find("AimPosition");
  if (!Eyes) Eyes = AimTarget;
  if (NetworkView* v = GetComponent<NetworkView>()) {
    const NetValues& data = v->InstantiationData();
    // The data is (name, team) in that order. With fewer entries, or an entry of another type, the
    // field keeps its earlier value.
    if (data.size() >= 2) {
      if (const std::string* name = data[0].get_if<std::string>()) AIName = *name;
      if (const int32_t* team = data[1].get_if<int32_t>()) AITeam = static_cast<Team>(*team);
    }
  }
  // The capsule walks; the hit boxes below it take the shots and must not hold it up.
  if (CharacterController* c = body_.get())
    for (Collider* part : gameObject().GetComponentsInChildren<Collider>(true))
      if (part != c) world().physics().IgnoreCollision(*c, *part, true);
  streamPos_ = transform().position();
  streamRot_ = transform().rotation();
}

void kz_AIShooterAgent::Start() {
  Init();
}

// Both Init and the health's Die call this, in either order. The first call makes the record and
// answers true, later ones change nothing, so a true answer tells the caller that this copy had
// not been registered before.
bool kz_AIShooterAgent::MakeRecord() {
  if (Record) return false;
  Record = std::make_shared<VektPlayer>();
  Record->Name = AIName;
  Record->Actor = &transform();
  Record->ActorView = GetComponent<NetworkView>();
  Record->isRealPlayer = false;
  // A late joiner's copy may have learnt the death ("BotDestroyRpc", buffered) before it started.
  Record->isAlive = !death;
  Record->Team = AITeam;
  Record->AimPosition = AimTransform();
  kz_EventHandler::Of(world()).RemoteActorChangeEvent(AIName, Record, true);
  return true;
}

// May run more than once: the record and the timer are each made just the first time.
void kz_AIShooterAgent::Init() {
  if (!AIName.empty()) gameObject().setName(AIName);
  // Its death came before it started here (from "BotDestroyRpc", which finds no record to enter): the
  // placement counts it all the same, or this client would wait for one death more than the others
  // to name the last one standing.
  if (MakeRecord() && death)
    if (IPlacementList* placement = FindInterface<IPlacementList>(world()))
      placement->AddEarlierDeath(Record);
  if (kz_AIMananger* roster = world().Instance<kz_AIMananger>()) roster->KnowBot(*this);
  if (initialized_) return;
  initialized_ = true;
  bulletsLeft = MagazineSize;
  Random& r = world().random();
  // The random first delay, 0 to 0.25 seconds by default, spreads the sight rays of bots spawned
  // together over several frames.
  InvokeRepeating("Think", r.Range(0.0f, ThinkInterval), ThinkInterval, [this] { Think(); });
}

void kz_AIShooterAgent::StopAll() {
  CancelInvoke();
  path_.clear();
  Target.reset();
  focused = false;
}

// LastTarget is replaced only when there is a target to remember, so a second call does not wipe
// it.
void kz_AIShooterAgent::KillTheTarget() {
  if (Target) LastTarget = Target;
  Target.reset();
  focused = false;
}

void kz_AIShooterAgent::OnGetHit() {
  if (!Target) CheckTargets();
}

// ---------------------------------------------------------------------------------------------
// Seeing and choosing

bool kz_AIShooterAgent::Sees(const Transform& enemy) const {
  Transform* eye = Eyes ? Eyes.get() : AimTransform();
  RaycastHit hit;
  World& w = world();
  // A segment that meets nothing is a clear view. Otherwise the first thing hit must belong to the
  // enemy's own hierarchy, so its hit boxes do not hide it but a wall does.
  if (!CastSegment(w, eye->position(), enemy.position(), BulletMask(w, {}), &transform(), hit)) return true;
  return hit.collider->transform().IsChildOf(const_cast<Transform&>(enemy).root());
}

void kz_AIShooterAgent::CheckTargets() {
  if (death || !Controls()) return;
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  if (!manager) return;
  const Vector3 here = transform().position();
  const bool teams = manager->Rules().PlaysInTeams();
  // The current target while it lives and is in sight.
  if (Transform* t = Target.get()) {
    // A focused attacker skips the sight ray and is kept behind cover, but death or leaving the
    // view distance still drops it. An unfocused target is dropped as soon as the ray is blocked.
    if (!IsDeadName(t->gameObject().name()) && math::Distance(t->position(), here) <= ViewDistance &&
        (focused || Sees(*t)))
      return;
    KillTheTarget();
  }
  struct Candidate {
    float distance;
    Transform* aim;
  };
  std::vector<Candidate> near;
  auto consider = [&](const VektPlayerPtr& r) {
    if (!IsEnemy(r, teams)) return;
    Transform* aim = r->AimPosition ? r->AimPosition.get() : r->Actor.get();
    float d = math::Distance(aim->position(), here);
    if (d <= ViewDistance) near.push_back({d, aim});
  };
  for (const VektPlayerPtr& r : manager->OthersActorsInScene) consider(r);
  consider(manager->LocalActor);
  // Nearest first, so the loop below can stop at the first visible enemy and casts no rays at
  // those farther away.
  std::sort(near.begin(), near.end(),
            [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  for (const Candidate& c : near)
    if (Sees(*c.aim)) {
      Target = c.aim;
      // The reaction time starts anew with each target chosen here: one picked at 10.0 s with the
      // default 0.6 is not shot at before 10.6 s.
      fireAt_ = world().time().timeAsDouble + ReactionTime;
      return;
    }
}

// ---------------------------------------------------------------------------------------------
// Moving

bool kz_AIShooterAgent::IsEnemy(const VektPlayerPtr& r, bool teams) const {
  // The actor is checked here because the callers read its position right after a true answer. The
  // comparison with Record keeps the bot from hunting itself.
  if (!r || !r->isAlive || r == Record || !r->Actor) return false;
  if (teams && r->Team == AITeam) return false;
  return !IsDeadName(r->Actor->gameObject().name());
}

Vector3 kz_AIShooterAgent::Goal() const {
  BlueRayController* zone = world().Instance<BlueRayController>();
  if (!zone) {
    const Vector3 here = transform().position();
    kz_GameManager* manager = world().Instance<kz_GameManager>();
    if (!manager) return here;
    const bool teams = manager->Rules().PlaysInTeams();
    Vector3 best = here;
    // Larger than any distance on a map, so the first enemy found replaces it; with no enemy the
    // goal stays where the bot stands.
    float bestDistance = 1e9f;
    auto consider = [&](const VektPlayerPtr& r) {
      if (!IsEnemy(r, teams)) return;
      const float d = math::Distance(r->Actor->position(), here);
      if (d < bestDistance) {
        bestDistance = d;
        best = r->Actor->position();
      }
    };
    for (const VektPlayerPtr& r : manager->OthersActorsInScene) consider(r);
    consider(manager->LocalActor);
    return best;
  }
  // Until a stage has begun or been set, the zone's circle is not used and the zone object's own
  // position and scale stand in for it.
  const bool staged = zone->TimeIndex >= 0 || zone->ZoneToSet > 0;
  const Vector3 centre = staged ? zone->CircleCenter : zone->transform().position();
  // Both sources hold a diameter, hence the half.
  const float radius = (staged ? zone->CircleRadius.x : zone->transform().localScale().x) * 0.5f;
  // Each bot keeps its own spot in the zone, by its name.
  size_t h = std::hash<std::string>{}(AIName);
  // The hash gives an angle in tenths of a degree and, from its higher digits, a distance in
  // hundredths of the spread. A hash of 1234567 gives 3367, so 336.7 degrees, and 42, so in a zone
  // of radius 100 the spot lies 0.42 * 40 = 16.8 metres from the centre.
  float angle = static_cast<float>(h % 3600) * 0.1f * math::kDeg2Rad;
  float spread = std::min(radius * 0.5f, 40.0f) * static_cast<float>((h / 3600) % 100) / 100.0f;
  return Flat(centre) + Vector3(std::cos(angle) * spread, centre.y, std::sin(angle) * spread);
}

void kz_AIShooterAgent::Repath(const Vector3& goal) {
  pathGoal_ = goal;
  repathAt_ = world().time().timeAsDouble + kRepathEvery;
  corner_ = 0;
  NavMesh* nav = world().GetService<NavMesh>();
  // Without a ready mesh or a found path the bot walks straight at the goal, which keeps path_
  // from staying empty and asking for a new path on every move.
  if (!nav || !nav->ready() || !nav->FindPath(transform().position(), goal, path_)) path_ = {goal};
}

void kz_AIShooterAgent::Move(float dt) {
  CharacterController* body = body_.get();
  if (!body || !body->isActiveAndEnabled()) return;
  // The capsule moves a few times a second, each time by the time gathered since the last move.
  moveClock_ += dt;
  // A fighting bot moves more often than a travelling one. The interval does not change the speed,
  // since the whole gathered time is used: 0.2 seconds at 3.5 metres per second is one step of 0.7
  // metres.
  if (moveClock_ < (Target ? MoveInterval : TravelMoveInterval)) return;
  const float step = moveClock_;
  moveClock_ = 0;
  const Vector3 here = transform().position();
  Vector3 goal = Goal();
  bool stand = false;
  if (Transform* t = Target.get()) {
    goal = t->position();
    stand = math::Distance(Flat(goal), Flat(here)) <= KeepDistance;
  }
  Vector3 velocity(0, 0, 0);
  if (!stand) {
    // A new path is needed when there is none, when the goal has moved over 4 metres from the one
    // planned for, or when 3 seconds have passed. Small moves of an enemy therefore cost no
    // search.
    if (path_.empty() || math::Distance(Flat(goal), Flat(pathGoal_)) > kRepathMoved ||
        world().time().timeAsDouble >= repathAt_)
      Repath(goal);
    // May pass several close corners at once. When the last is reached the velocity stays zero
    // until the next path.
    while (corner_ < path_.size() && math::Distance(Flat(path_[corner_]), Flat(here)) < kCornerReach)
      ++corner_;
    if (corner_ < path_.size()) {
      Vector3 to = Flat(path_[corner_] - here);
      float len = math::Length(to);
      // The length check prevents a division by zero when the corner lies directly above or below.
      if (len > 1e-3f) velocity = to * ((Target ? WalkSpeed : RunSpeed) / len);
    }
  }
  // Standing on the ground it stays put: no sweep.
  if (body->isGrounded() && math::SqrLength(velocity) < 1e-4f) return;
  // In the air the fall speeds up with each step; on the ground it is reset, so a bot walking off
  // an edge does not start with the speed of an earlier fall.
  fallSpeed_ = body->isGrounded() ? kGroundPush : fallSpeed_ + world().physics().gravity.y * step;
  body->Move(velocity * step + Vector3(0, fallSpeed_ * step, 0));
  // While there is a target, Aim turns the body every frame; turning toward the path here as well
  // would work against it.
  if (!Target && math::SqrLength(velocity) > 0.01f)
    transform().setRotation(
        math::RotateTowards(transform().rotation(), math::LookRotation(Flat(velocity)), TurnSpeed * step));
}

void kz_AIShooterAgent::Aim(float dt) {
  Transform* t = Target.get();
  if (!t) return;
  Vector3 to = Flat(t->position() - transform().position());
  // A target right above or below gives no direction to look along.
  if (math::SqrLength(to) < 1e-4f) return;
  transform().setRotation(
      math::RotateTowards(transform().rotation(), math::LookRotation(to), TurnSpeed * dt));
}

void kz_AIShooterAgent::Fire() {
  Transform* t = Target.get();
  if (!t) return;
  const double now = world().time().timeAsDouble;
  // fireAt_ holds the reaction time, fire rate and burst pause, reloadedAt_ the reload; the later
  // of the two decides.
  if (now < fireAt_ || now < reloadedAt_) return;
  Transform* eye = Eyes ? Eyes.get() : AimTransform();
  const Vector3 from = eye->position();
  if (math::Distance(from, t->position()) > FireDistance) return;
  const kz_GunInfo& gun = kz_GameData::Of(world()).GetWeapon(GunID);
  Random& r = world().random();
  // The error is added in the frame of the aim itself, up to AimError degrees on each of two axes.
  // At 70 metres, 3 degrees miss by about 3.7 metres.
  Quaternion aim = math::LookRotation(math::Normalize(t->position() - from)) *
                   math::Euler(r.Range(-AimError, AimError), r.Range(-AimError, AimError), 0);
  BulletData data;
  data.WeaponName = gun.Name;
  data.Damage = static_cast<float>(gun.Damage);
  data.Position = transform().position();
  data.Speed = kBulletSpeed;
  data.LifeTime = static_cast<float>(gun.Range);
  data.WeaponID = GunID;
  data.ActorViewID = ViewID();
  data.VektActor = Record;
  if (GameObject* go = kz_ObjectPool::Of(world()).Instantiate(BulletName, from, aim))
    if (kz_Bullet* bullet = go->GetComponent<kz_Bullet>()) bullet->SetUp(data);
  ++shots_;
  // The floor of 0.05 seconds keeps a catalogue rate of zero from firing every frame.
  fireAt_ = now + std::max(gun.FireRate, 0.05f);
  // With a fire rate of 0.1 and the defaults, the fifth shot is followed by 0.1 + 0.5 = 0.6
  // seconds of pause. A BurstLength of 0 turns bursts off.
  if (BurstLength > 0 && ++burst_ >= BurstLength) {
    burst_ = 0;
    fireAt_ += BurstPause;
  }
  // The magazine is refilled at once; the reload is felt only through reloadedAt_.
  if (--bulletsLeft <= 0) {
    bulletsLeft = MagazineSize;
    reloadedAt_ = now + gun.ReloadTime;
  }
}

void kz_AIShooterAgent::Loot() {
  kz_AIMananger* roster = world().Instance<kz_AIMananger>();
  ICrateSystem* crates = roster ? roster->Crates() : nullptr;
  if (!crates) return;
  const int32_t gun = crates->TakeGunForBot(transform().position(), LootReach);
  // A negative number means that no gun was within reach.
  if (gun < 0) return;
  // Only guns that fire bullets replace the bot's own.
  switch (kz_GameData::Of(world()).GetWeapon(gun).Type) {
    case GunType::Grenade:
    case GunType::Knife:
    case GunType::Launcher:
      return;
    default:
      GunID = gun;
      bulletsLeft = MagazineSize;
  }
}

// The timer runs on every copy and the control check is made at each tick, so a client that gains
// control goes on without a new start.
void kz_AIShooterAgent::Think() {
  if (death || !Controls()) return;
  CheckTargets();
  if (!Target) Loot();
}

void kz_AIShooterAgent::Update() {
  const float dt = world().time().deltaTime;
  if (!Controls()) {
    // Before the first stream the stored pose is just the spawn pose, so the copy is left alone.
    if (!hasStream_) return;
    Vector3 p = transform().position();
    // A gap over 5 metres, as after a respawn, is jumped. Smaller ones close by dt * 12 of what
    // remains: at 60 frames per second, a fifth per frame. The cap of 1 stops a slow frame from
    // overshooting.
    if (math::Distance(p, streamPos_) > kTeleport)
      p = streamPos_;
    else
      p = math::Lerp(p, streamPos_, std::min(1.0f, dt * kRemoteFollow));
    transform().SetPositionAndRotation(
        p, math::Slerp(transform().rotation(), streamRot_, std::min(1.0f, dt * kRemoteFollow)));
    return;
  }
  if (death) return;
  Move(dt);
  if (Target) {
    Aim(dt);
    Fire();
  }
}

// The reading order must match the writing order: position, then rotation.
void kz_AIShooterAgent::OnSerializeView(NetStream& stream, const NetMessageInfo&) {
  if (stream.IsWriting()) {
    stream.SendNext(transform().position());
    stream.SendNext(transform().rotation());
  } else {
    streamPos_ = stream.ReceiveNext<Vector3>();
    streamRot_ = stream.ReceiveNext<Quaternion>();
    hasStream_ = true;
  }
}

}  // namespace vekt
