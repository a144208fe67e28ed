/*
 * Keeps a player's copies on the different clients alike. The owner's copy writes its pose, body
 * state, gun id and velocity to the network stream and sends shots and weapon blocking as remote
 * calls; a remote copy stores what arrives and applies it frame by frame in OnUpdate. From there
 * the state goes on to kz_PlayerAnimations, which feeds the animator, and to the kz_NetworkGun
 * models, which replay shots with bullets and sounds. Awake decides through remote_ which of the
 * two roles a copy has, and most later steps branch on it. SlowLoop refreshes name, team and scene
 * lookups once a second.
 */
#include "game/player/player_network.h"

#include "game/combat/body_parts.h"
#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/combat/object_pool.h"
#include "game/combat/player_settings.h"
#include "game/combat/projectiles.h"
#include "game/match/event_handler.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/store/customizer_weapon.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
// Seconds for which SetNetworkWeapon keeps the hands' IK switched off after a weapon change.
constexpr float kHandsIKPause = 0.3f;

// The scene objects every copy consults, looked up at most once a second per World: a scene without
// them would otherwise be searched by every copy.
struct SceneLookups {
  Ref<kz_RoomMenu> menu;
  Ref<kz_GameManager> manager;
  // Lies before any game time, so the very first call does the lookup.
  double next = -1;
};

// The result is shared by all copies in one World. An object that appears just after a lookup is
// noticed up to a second later, so callers must cope with null.
SceneLookups& Scene(World& w) {
  SceneLookups& s = w.Statics<SceneLookups>();
  double now = w.time().timeAsDouble;
  if (now >= s.next) {
    s.menu = w.Instance<kz_RoomMenu>();
    s.manager = w.Instance<kz_GameManager>();
    s.next = now + 1.0;
  }
  return s;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Minimap marker

void kz_MiniMapItem::ShowItem() {
  if (!ItemIcon) {
    log().Error("There is no item to active.");
    return;
  }
  ItemIcon->SetActive(true);
}

void kz_MiniMapItem::HideItem() {
  if (!ItemIcon) {
    log().Error("There is no item to disable.");
    return;
  }
  ItemIcon->SetActive(false);
}

// ---------------------------------------------------------------------------------------------
// Third-person gun models

void kz_NetworkGun::Awake() {
  if (!Source) Source = GetComponent<AudioSource>();
  if (!LocalGun) log().Error("This tpv weapon: " + gameObject().name() + " has not been defined!");
}

// -1 means not yet known. The id is taken from the first-person gun once and then kept; without a
// LocalGun it stays -1 and the next call tries again.
int32_t kz_NetworkGun::GetWeaponID() {
  if (WeaponID == -1 && LocalGun) WeaponID = LocalGun->GunID;
  return WeaponID;
}

const kz_GunInfo& kz_NetworkGun::Info() {
  return kz_GameData::Of(world()).GetWeapon(GetWeaponID());
}

kz_PlayerNetwork* kz_NetworkGun::Owner() {
  if (!m_PS) m_PS = transform().root().gameObject().GetComponent<kz_PlayerNetwork>();
  return m_PS.get();
}

void kz_NetworkGun::FireSound() {
  kz_Gun* gun = LocalGun.get();
  if (!gun) return;
  // Serves as the pitch, despite its name: a random value from 1.0 to 1.5 makes repeated shots
  // sound different. The fallback without an AudioSource plays the clip without it.
  float spreadAngle = world().random().Range(1.0f, 1.5f);
  if (AudioSource* s = Source.get()) {
    s->clip = gun->FireSound;
    s->pitch = spreadAngle;
    s->Play();
  } else if (!gun->FireSound.empty()) {
    AudioSource::PlayClipAtPoint(world(), gun->FireSound, transform().position());
  }
}

// Replays a shot of the owner on this client. The bullet starts at the muzzle flash if the model
// has one, otherwise at the model itself, and is turned from there towards the reported hit point.
void kz_NetworkGun::Fire(const Vector3& hitPosition) {
  kz_Gun* gun = LocalGun.get();
  if (!gun) return;
  Vector3 origin = transform().position();
  if (ParticleSystem* flash = MuzzleFlash.get()) {
    flash->Play();
    origin = flash->transform().position();
  }
  bulletPosition = origin;
  Vector3 dir = hitPosition - origin;
  // A hit point practically on the muzzle gives no direction to look along, so the model's own
  // rotation is used instead.
  bulletRotation = math::Length(dir) > 1e-4f ? math::LookRotation(dir) : transform().rotation();
  GameObject* go = kz_ObjectPool::Of(world()).Instantiate(gun->BulletName, bulletPosition, bulletRotation);
  m_BulletData = {};
  // The replayed bullet carries no damage or force of its own and is marked as a network one.
  // Speed and weapon id come from the gun, and Position is the player's root rather than the
  // muzzle.
  m_BulletData.Damage = 0;
  m_BulletData.ImpactForce = 0;
  m_BulletData.MaxSpread = 0;
  m_BulletData.Spread = 0;
  m_BulletData.Speed = gun->bulletSpeed;
  m_BulletData.Position = transform().root().position();
  m_BulletData.WeaponID = GetWeaponID();
  m_BulletData.isNetwork = true;
  if (kz_Bullet* bullet = go ? go->GetComponent<kz_Bullet>() : nullptr) bullet->SetUp(m_BulletData);
  FireSound();
}

void kz_NetworkGun::KnifeFire() {
  if (LocalGun) FireSound();
}

// Throws with the position, rotation and spin the owner sent, so that the flight starts alike on
// both clients. The velocity is the rotation's forward direction times the gun's bullet speed. If
// the template is unknown nothing is thrown, but the sound still plays.
void kz_NetworkGun::GrenadeFire(float spread, const Vector3& position, const Quaternion& rotation,
                                const Vector3& angular) {
  kz_Gun* gun = LocalGun.get();
  if (!gun) return;
  World& w = world();
  GameObject* go = w.HasTemplate(Bullet) ? w.Instantiate(Bullet, position, rotation) : nullptr;
  BulletData record;
  record.MaxSpread = gun->spreadMinMax.y;
  record.Spread = spread;
  record.Speed = gun->bulletSpeed;
  record.Position = transform().root().position();
  record.WeaponID = GetWeaponID();
  record.isNetwork = true;
  if (kz_Projectile* grenade = go ? go->GetComponent<kz_Projectile>() : nullptr)
    grenade->Throw(record, math::Rotate(rotation, math::Forward()) * gun->bulletSpeed, angular,
                   &transform().root());
  FireSound();
}

void kz_NetworkGun::TPFire(const NetTable& data) {
  kz_Gun* gun = LocalGun.get();
  if (!gun) return;
  // The table comes from the network, so a missing entry or one of another type yields null here.
  // A shot lacking either value is dropped with a warning, since there is no sensible place to
  // launch it from.
  const NetValue* p = data.Find("position");
  const NetValue* r = data.Find("rotation");
  const Vector3* position = p ? p->get_if<Vector3>() : nullptr;
  const Quaternion* rotation = r ? r->get_if<Quaternion>() : nullptr;
  if (!position || !rotation) {
    log().Warning("A launcher shot of " + transform().root().gameObject().name() +
                  " without its position and rotation was dropped");
    return;
  }
  GameObject* go = kz_ObjectPool::Of(world()).Instantiate(gun->BulletName, *position, *rotation);
  m_BulletData = {};
  m_BulletData.Damage = 0;
  m_BulletData.isNetwork = true;
  m_BulletData.Speed = gun->bulletSpeed;
  m_BulletData.Position = transform().position();
  m_BulletData.WeaponID = GetWeaponID();
  if (auto* projectile = go ? go->GetComponent<kz_GrenadeLauncherProjectile>() : nullptr)
    projectile->SetInfo(m_BulletData);
  FireSound();
}

// ---------------------------------------------------------------------------------------------
// Third-person animation

void kz_PlayerAnimations::Awake() {
  if (!PlayerRoot) PlayerRoot = &transform().root();
}

// Searched for again on each call until one is found, so callers must accept null while the model
// has no animator.
Animator* kz_PlayerAnimations::animator() {
  if (!m_animator) m_animator = GetComponentInChildren<Animator>(true);
  return m_animator.get();
}

void kz_PlayerAnimations::SetNetworkWeapon(GunType type, kz_NetworkGun* gun) {
  CurrentNetworkGun = gun;
  cacheWeaponType = type;
  if (Animator* a = animator()) a->SetInteger("GunType", static_cast<int>(type));
  if (!gun || !gun->LocalGun) reloadSpeed = 1;
  stopHandsIK = true;
  // A pending timer from the previous change has to go first. With changes at 0 and 0.2 seconds
  // the old timer would otherwise end the pause at 0.3 instead of 0.5.
  CancelInvoke("ResetHandsIK");
  Invoke("ResetHandsIK", kHandsIKPause, [this] { stopHandsIK = false; });
}

// While blocked the animator gets -1 as its gun type. The real type stays in cacheWeaponType, so a
// release can restore it without another weapon change.
void kz_PlayerAnimations::OnWeaponBlock(bool blocked) {
  isWeaponsBlocked = blocked;
  if (Animator* a = animator()) a->SetInteger("GunType", blocked ? -1 : static_cast<int>(cacheWeaponType));
}

void kz_PlayerAnimations::PlayFireAnimation(GunType type) {
  const char* state = type == GunType::Machinegun ? "RifleFire"
                      : type == GunType::Pistol   ? "PistolFire"
                      : type == GunType::Knife    ? "FireKnife"
                      : type == GunType::Launcher ? "LauncherFire"
                                                  : nullptr;
  // Types without a fire state of their own, such as Shotgun or Sniper, end here and play nothing.
  if (!state) return;
  if (Animator* a = animator()) a->Play(state);
}

void kz_PlayerAnimations::Update() {
  if (!m_Update) return;
  Transform* root = PlayerRoot.get();
  if (!root) return;
  float dt = world().time().deltaTime;
  // The animator needs the movement relative to where the body faces: running along world x while
  // facing that way counts as forward, not sideways. Height is dropped so that falls and jumps do
  // not disturb the walk blend.
  localVelocity = root->InverseTransformDirection(velocity);
  localVelocity.y = 0;
  vertical = math::Lerp(vertical, localVelocity.z, dt * lerpValueSpeed);
  horizontal = math::Lerp(horizontal, localVelocity.x, dt * lerpValueSpeed);
  float yaw = root->eulerAngles().y;
  // The flag flips each frame, so lastYRotation is renewed on every second one. On those frames
  // turnSpeed is 0, on the others it is the turn since the frame before: yaws of 10 and then 14
  // give 0 and 4. TurnLerp smooths the two together.
  bool wasParent = parent;
  parent = !parent;
  if (!wasParent) lastYRotation = yaw;
  turnSpeed = math::DeltaAngle(lastYRotation, yaw);
  TurnLerp = math::Lerp(TurnLerp, turnSpeed, lerpValueSpeed * dt);
  movementSpeed = math::Length(velocity);
  Animator* a = animator();
  // Slide and Move are started only when the state changes; playing them every frame would restart
  // them over and over.
  if (BodyState != lastBodyState) {
    if (a) {
      if (lastBodyState == PlayerState::Sliding) a->Play("Move");  // cross-fade over 0.2
      if (BodyState == PlayerState::Sliding) a->Play("Slide");
    }
    lastBodyState = BodyState;
  }
  if (a) {
    a->SetInteger("BodyState", static_cast<int>(BodyState));
    a->SetFloat("Vertical", vertical);
    a->SetFloat("Horizontal", horizontal);
    a->SetFloat("Speed", movementSpeed);
    a->SetFloat("Turn", TurnLerp);
    a->SetBool("isGround", grounded);
    // Firing while aiming is shown with the ordinary firing pose; the other states pass through
    // unchanged.
    PlayerFPState upper = FPState == PlayerFPState::FireAiming ? PlayerFPState::Firing : FPState;
    a->SetInteger("UpperState", static_cast<int>(upper));
  }
  if (useFootSteps && grounded && movementSpeed > 0.1f) {
    // The cycle counts distance, not time, so steps come faster with speed. With an interval of 2,
    // a speed of 4 gives a step about every half second and a speed of 2 one each second.
    m_StepCycle += movementSpeed * dt;
    if (m_StepCycle > m_NextStep) {
      m_NextStep = m_StepCycle + (BodyState == PlayerState::Running ? m_RunStepInterval : m_StepInterval);
      if (!FootStepSound.empty())
        AudioSource::PlayClipAtPoint(world(), FootStepSound, root->position(), 0.25f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The player network component: set-up

NetworkService* kz_PlayerNetwork::net() const {
  return NetworkService::Of(world());
}

bool kz_PlayerNetwork::isMine() const {
  return IsOwnersCopy(*this);
}

// Without a connection the component removes itself, so an offline player object runs without it.
// The names registered here must match those passed to RPC, which for SyncCustomizer differs from
// the method's own name.
void kz_PlayerNetwork::Awake() {
  NetworkService* n = net();
  if (!n || !n->IsConnected()) {
    world().Destroy(this);
    return;
  }
  if (NetworkView* v = GetComponent<NetworkView>()) {
    v->RegisterRpc("FireSync", this, &kz_PlayerNetwork::FireSync);
    v->RegisterRpc("FireGrenadeRpc", this, &kz_PlayerNetwork::FireGrenadeRpc);
    v->RegisterRpc("RPCFireCustom", this, &kz_PlayerNetwork::RPCFireCustom);
    v->RegisterRpc("RPCSetWBlocked", this, &kz_PlayerNetwork::RPCSetWBlocked);
    v->RegisterRpc("SyncCustomizer", this, &kz_PlayerNetwork::RPCSyncCustomizer);
    // A copy whose view is not networked counts as local, just like the owner's.
    remote_ = v->networked() && !v->IsMine();
  }
  gunManager = GetComponent<kz_GunManager>();
  m_PlayerAnimation = GetComponentInChildren<kz_PlayerAnimations>(true);
  if (!HeadTarget) HeadTarget = transform().Find("Head/HeadTarget");
  // Outside a room the references below stay null. OnUpdate stops early in that case, and the
  // other users test each reference before using it.
  if (!n->InRoom()) return;
  if (remote_ && HeadTarget && !HeadTarget->gameObject().activeSelf())
    HeadTarget->gameObject().SetActive(true);
  m_PositionControl = PositionSmoother(m_PositionModel);
  m_RotationControl = RotationSmoother(m_RotationModel);
  Controller = GetComponent<kz_FirstPersonController>();
  PDM = GetComponent<kz_PlayerHealthManager>();
  DrawName = GetComponentInChildren<kz_NamePlateDrawer>(true);
  m_CController = GetComponent<CharacterController>();
  if (NetRoom* room = n->CurrentRoom()) {
    FrienlyFire = room->CustomProperties().Get<bool>(PropertiesKeys::RoomFriendlyFire, false);
  }
  MiniMapItem = GetComponentInChildren<kz_MiniMapItem>(true);
  if (!remote_ && MiniMapItem) MiniMapItem->setEnabled(false);
}

// listening_ keeps a repeated enable from registering the callbacks twice.
void kz_PlayerNetwork::OnEnable() {
  if (NetworkService* n = net(); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void kz_PlayerNetwork::OnDisable() {
  // With DropGunOnDeath the parent of the gun models is hidden together with the component.
  if (kz_GameData::Of(world()).DropGunOnDeath)
    if (Transform* root = NetGunsRoot()) root->gameObject().SetActive(false);
  if (NetworkService* n = net(); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

// The first SlowLoop runs at once rather than after a second, so the object already has its name
// and team when AnnounceRecord tells others about it.
void kz_PlayerNetwork::Start() {
  SlowLoop();
  InvokeRepeating("SlowLoop", 1.0f, 1.0f, [this] { SlowLoop(); });
  AnnounceRecord();
}

// A remote player's participant record, announced once its copy is named.
void kz_PlayerNetwork::AnnounceRecord() {
  NetworkView* view = GetComponent<NetworkView>();
  if (!remote_ || !view) return;
  NetPlayer owner = view->Owner();
  if (!owner) return;
  record_ = std::make_shared<VektPlayer>();
  record_->Name = owner.NickName();
  record_->Actor = &transform();
  record_->ActorView = view;
  record_->isRealPlayer = true;
  // The copy of a player who died as this client came: its death ran before it started (the owner's
  // report of its health), with no record yet to enter among the dead.
  kz_PlayerHealthManager* health = GetComponent<kz_PlayerHealthManager>();
  const bool diedBefore = health && health->dead;
  record_->isAlive = !diedBefore;
  // The team is the first value the object was created with. If it is absent or not an int32, the
  // record keeps its default team.
  const NetValues& data = view->InstantiationData();
  if (const int32_t* team = data.empty() ? nullptr : data[0].get_if<int32_t>())
    record_->Team = static_cast<Team>(*team);
  kz_PlayerSettings* settings = GetComponent<kz_PlayerSettings>();
  record_->AimPosition = settings ? settings->AimPositionReference() : &transform();
  // The record goes out before an earlier death is reported, so it is known as a participant by
  // the time it enters the placement list.
  kz_EventHandler::Of(world()).RemoteActorChangeEvent(record_->Name, record_, true);
  if (diedBefore)
    if (IPlacementList* placement = FindInterface<IPlacementList>(world()))
      placement->AddEarlierDeath(record_);
}

// Only an announced remote copy has a record. Others may still share it, so its Actor is cleared
// before the event; whoever holds the record then finds no actor rather than a destroyed one.
void kz_PlayerNetwork::OnDestroy() {
  if (!record_) return;
  record_->Actor.reset();
  kz_EventHandler::Of(world()).RemoteActorChangeEvent(record_->Name, nullptr, false);
}

// Name and team are read again each time because both can change during a match. isFriend merely
// compares teams; OnUpdate combines it with teams_, so equal teams make no friends in a mode
// without teams.
void kz_PlayerNetwork::SlowLoop() {
  NetworkView* view = GetComponent<NetworkView>();
  NetworkService* n = net();
  if (!view || !view->networked() || !n) return;
  NetPlayer owner = view->Owner();
  if (!owner) return;
  RemotePlayerName = owner.NickName();
  RemoteTeam = PlayerTeam(owner);
  gameObject().setName(RemotePlayerName);
  if (kz_NamePlateDrawer* plate = DrawName.get()) plate->SetName(RemotePlayerName);
  isFriend = RemoteTeam == PlayerTeam(n->LocalPlayer());
  SceneLookups& scene = Scene(world());
  teams_ = (scene.manager ? scene.manager->Rules() : MatchRules(world())).PlaysInTeams();
  roomMenu_ = scene.menu;
}

// A call is accepted only if it arrived through this object's own view and its sender owns that
// view. Each RPC handler here asks this first and does nothing on false.
bool kz_PlayerNetwork::FromOwner(const char* call, const NetMessageInfo& info) {
  NetworkView* v = GetComponent<NetworkView>();
  if (v && info.view.get() == v && info.sender.ActorNumber() == v->ownerActorNr()) return true;
  log().Warning(std::string("A \"") + call + "\" for " + gameObject().name() + " from " +
                info.sender.NickName() + ", who does not own it, was dropped");
  return false;
}

// ---------------------------------------------------------------------------------------------
// The stream

void kz_PlayerNetwork::OnSerializeView(NetStream& stream, const NetMessageInfo& info) {
  // Writer and reader must keep the same order and types: position, rotation, head position, head
  // rotation, body state, grounded, gun id, FPState, velocity. Enums travel as int32. A value
  // added or moved on one side alone shifts everything read after it.
  Transform& t = transform();
  m_PositionControl.Serialize(t.localPosition(), stream, info);
  m_RotationControl.Serialize(t.localRotation(), stream, info);
  if (stream.IsWriting()) {
    kz_FirstPersonController* c = Controller.get();
    kz_GunManager* guns = gunManager.get();
    Transform* head = HeadTarget.get();
    stream.SendNext(head ? head->position() : t.position());
    stream.SendNext(head ? head->rotation() : t.rotation());
    stream.SendNext(static_cast<int32_t>(c ? c->State : PlayerState::Idle));
    stream.SendNext(c ? c->isGrounded() : true);
    stream.SendNext(guns ? guns->GetCurrentGunID() : int32_t{-1});
    stream.SendNext(static_cast<int32_t>(FPState));
    stream.SendNext(c ? c->Velocity() : Vector3{0, 0, 0});
    return;
  }
  HeadPos = stream.ReceiveNext<Vector3>();
  HeadRot = stream.ReceiveNext<Quaternion>();
  networkBodyState = stream.ReceiveNext<int32_t>();
  // Holds whether the owner is grounded, not whether he crouches: it receives the isGrounded value
  // written above, and OnUpdate hands it to anim->grounded.
  networkIsCrouching = stream.ReceiveNext<bool>();
  networkGunID = stream.ReceiveNext<int32_t>();
  FPState = static_cast<PlayerFPState>(stream.ReceiveNext<int32_t>());
  velocity = stream.ReceiveNext<Vector3>();
  // Until the first packet is in, OnUpdate leaves position and rotation alone; otherwise the copy
  // would drift from its spawn place towards unset values.
  m_ReceivedNetworkUpdate = true;
}

// ---------------------------------------------------------------------------------------------
// Every frame

void kz_PlayerNetwork::OwnerFPState() {
  // The order of the tests is the priority: reloading beats firing, firing beats aiming, and
  // running counts only when the gun is idle. A player who runs while reloading is therefore
  // reported as Reloading.
  kz_GunManager* guns = gunManager.get();
  kz_Gun* gun = guns ? guns->CurrentGun() : nullptr;
  kz_FirstPersonController* c = Controller.get();
  if (gun && gun->isReloading)
    FPState = PlayerFPState::Reloading;
  else if (gun && gun->isFiring)
    FPState = gun->isAiming ? PlayerFPState::FireAiming : PlayerFPState::Firing;
  else if (gun && gun->isAiming)
    FPState = PlayerFPState::Aiming;
  else if (c && c->IsRunning())
    FPState = PlayerFPState::Running;
  else
    FPState = PlayerFPState::Idle;
}

void kz_PlayerNetwork::OnUpdate() {
  NetworkService* n = net();
  if (!n || !n->IsConnected() || !n->InRoom()) return;
  kz_PlayerAnimations* anim = m_PlayerAnimation.get();
  if (remote_) {
    Transform& t = transform();
    if (m_PositionModel.synchronize && m_ReceivedNetworkUpdate)
      t.setLocalPosition(m_PositionControl.UpdatePosition(t.localPosition()));
    if (m_RotationModel.synchronize && m_ReceivedNetworkUpdate)
      t.setLocalRotation(m_RotationControl.UpdateRotation(t.localRotation()));
    if (Transform* head = HeadTarget.get()) {
      // The head eases towards the last received position, while its rotation is taken over
      // directly so that the aim does not lag.
      head->setPosition(
          math::Lerp(head->position(), HeadPos, world().time().smoothDeltaTime * m_PositionModel.lerpSpeed));
      head->setRotation(HeadRot);
    }
    if (anim) {
      anim->BodyState = static_cast<PlayerState>(networkBodyState);
      anim->grounded = networkIsCrouching;
      anim->velocity = velocity;
      anim->FPState = FPState;
    }
    if (teams_ && isFriend)
      TeamMate();
    else
      Enemy();
    // While blocked the models stay hidden, so none is chosen here. currentGunID is updated after
    // CurrentTPVGun, which compares the two ids to notice a change; the other way round it would
    // see none.
    if (!isWeaponBlocked) {
      CurrentTPVGun(false);
      currentGunID = networkGunID;
    }
    return;
  }
  OwnerFPState();
  CurrentTPVGun(false);
  if (anim) {
    kz_FirstPersonController* c = Controller.get();
    anim->BodyState = c ? c->State : PlayerState::Idle;
    anim->grounded = c ? c->isGrounded() : true;
    anim->velocity = c ? c->Velocity() : Vector3{0, 0, 0};
    anim->FPState = FPState;
  }
}

// Runs every frame for a friend, so changes to settings such as friendly fire take hold at once.
// The capsule is kept off, and the part under SendInfo is done a single time per copy.
void kz_PlayerNetwork::TeamMate() {
  if (kz_PlayerHealthManager* h = PDM.get()) h->DamageEnabled = FrienlyFire;
  if (kz_NamePlateDrawer* plate = DrawName.get()) plate->setEnabled(true);
  if (CharacterController* c = m_CController.get()) c->setEnabled(false);
  if (!SendInfo) {
    SendInfo = true;
    kz_GameManager* manager = Scene(world()).manager.get();
    GameObject* local = manager ? manager->LocalPlayer.get() : nullptr;
    Collider* own = local ? local->GetComponent<CharacterController>() : nullptr;
    // Lets the local player's capsule pass through a team mate's hit boxes, so friends do not
    // block each other's way.
    if (kz_BodyPartManager* parts = GetComponentInChildren<kz_BodyPartManager>(true); parts && own)
      for (BodyHitBox& box : parts->HitBoxs)
        if (box.collider) world().physics().IgnoreCollision(*box.collider, *own);
    if (kz_MiniMapItem* marker = MiniMapItem.get()) marker->ShowItem();
  }
}

// Name plates of enemies show only in spectator mode. Their minimap marker, where the option is
// on, appears while they fire and disappears as soon as the state changes.
void kz_PlayerNetwork::Enemy() {
  if (kz_PlayerHealthManager* h = PDM.get()) h->DamageEnabled = true;
  if (kz_NamePlateDrawer* plate = DrawName.get()) {
    kz_RoomMenu* menu = roomMenu_.get();
    plate->setEnabled(menu && menu->SpectatorMode);
  }
  kz_MiniMapItem* marker = MiniMapItem.get();
  if (!marker || !marker->showEnemysWhenFire) return;
  if (FPState == PlayerFPState::Firing || FPState == PlayerFPState::FireAiming)
    marker->ShowItem();
  else
    marker->HideItem();
}

// Shows the one model that matches the wanted id and hides the rest; an id that no model has hides
// them all. With local set, the id comes from the gun in hand instead of the stream, and CurrenGun
// and the animation stay as they are.
void kz_PlayerNetwork::CurrentTPVGun(bool local) {
  kz_GunManager* guns = gunManager.get();
  if (!guns || networkGunID == currentGunID) return;
  int32_t wanted = networkGunID;
  if (local) {
    kz_Gun* inHand = guns->CurrentGun();
    wanted = inHand ? inHand->GunID : -1;
  }
  for (const Ref<kz_NetworkGun>& ref : NetworkGuns) {
    kz_NetworkGun* model = ref.get();
    if (!model) continue;
    if (model->GetWeaponID() == wanted) {
      model->gameObject().SetActive(true);
      if (!local) {
        CurrenGun = model;
        SetUpType(*model);
      }
    } else {
      model->gameObject().SetActive(false);
    }
  }
}

void kz_PlayerNetwork::SetUpType(kz_NetworkGun& model) {
  SetNetworkWeapon(model.Info().Type, &model);
}

void kz_PlayerNetwork::SetNetworkWeapon(GunType type, kz_NetworkGun* gun) {
  if (kz_PlayerAnimations* anim = m_PlayerAnimation.get()) anim->SetNetworkWeapon(type, gun);
}

// More than a getter: without DropGunOnDeath it first brings the visible model in line with the
// gun in hand. The root is the parent of the first model that still exists, or null when there is
// none.
Transform* kz_PlayerNetwork::NetGunsRoot() {
  if (!kz_GameData::Of(world()).DropGunOnDeath) CurrentTPVGun(true);
  for (const Ref<kz_NetworkGun>& ref : NetworkGuns)
    if (kz_NetworkGun* model = ref.get()) return model->transform().parent();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Shots and weapon blocking

void kz_PlayerNetwork::IsFire(GunType type, const Vector3& hitPosition) {
  // Goes to the other clients only, since the shooter's own client has already shown the shot. The
  // gun type is sent as an int32, which FireSync turns back into the enum.
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("FireSync", Rpc::Others(), static_cast<int32_t>(type), hitPosition);
}

void kz_PlayerNetwork::IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation,
                                     const Vector3& angular) {
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("FireGrenadeRpc", Rpc::Others(), spread, position, rotation, angular);
}

void kz_PlayerNetwork::SyncCustomProjectile(const NetTable& data) {
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("RPCFireCustom", Rpc::Others(), data);
}

// The flag is also kept on the owner's copy, because OnPlayerEnteredRoom needs it to inform
// players who join later.
void kz_PlayerNetwork::SetWeaponBlocked(bool blocked) {
  isWeaponBlocked = blocked;
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("RPCSetWBlocked", Rpc::Others(), blocked);
}

void kz_PlayerNetwork::SyncCustomizer(int32_t gunID, const std::string& selection) {
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("SyncCustomizer", Rpc::Others(), gunID, selection);
}

// A newcomer missed earlier block calls, so the owner repeats the current state. It reaches all
// others as well; for them it sets the same value and makes them choose the gun model again.
void kz_PlayerNetwork::OnPlayerEnteredRoom(const NetPlayer&) {
  if (remote_) return;
  if (NetworkView* v = GetComponent<NetworkView>(); v && v->networked())
    v->RPC("RPCSetWBlocked", Rpc::Others(), isWeaponBlocked);
}

// Replays a shot on the model in hand; without one nothing is shown. Shotgun, Sniper and Burst
// fire without an animation call, and the knife has a sound and animation but no bullet. Grenades
// and launchers do not belong here, as they travel by calls of their own.
void kz_PlayerNetwork::FireSync(int32_t type, Vector3 hitPosition, const NetMessageInfo& info) {
  if (!FromOwner("FireSync", info)) return;
  kz_NetworkGun* gun = CurrenGun.get();
  if (!gun) return;
  kz_PlayerAnimations* anim = m_PlayerAnimation.get();
  switch (static_cast<GunType>(type)) {
    case GunType::Shotgun:
    case GunType::Sniper:
    case GunType::Burst:
      gun->Fire(hitPosition);
      break;
    case GunType::Machinegun:
    case GunType::Pistol:
      gun->Fire(hitPosition);
      if (anim) anim->PlayFireAnimation(static_cast<GunType>(type));
      break;
    case GunType::Knife:
      gun->KnifeFire();
      if (anim) anim->PlayFireAnimation(GunType::Knife);
      break;
    default:
      log().Warning("Not defined weapon type to sync bullets.");
  }
}

void kz_PlayerNetwork::FireGrenadeRpc(float spread, Vector3 position, Quaternion rotation, Vector3 angular,
                                      const NetMessageInfo& info) {
  if (!FromOwner("FireGrenadeRpc", info)) return;
  if (kz_NetworkGun* gun = CurrenGun.get()) gun->GrenadeFire(spread, position, rotation, angular);
}

// The animation plays for whatever gun is in hand, while the projectile is left to launchers.
void kz_PlayerNetwork::RPCFireCustom(NetTable data, const NetMessageInfo& info) {
  if (!FromOwner("RPCFireCustom", info)) return;
  kz_NetworkGun* gun = CurrenGun.get();
  if (!gun) return;
  // The launcher is the one gun with a custom logic.
  if (gun->LocalGun && gun->LocalGun->Type() == GunType::Launcher) gun->TPFire(data);
  if (kz_PlayerAnimations* anim = m_PlayerAnimation.get()) anim->PlayFireAnimation(gun->Info().Type);
}

void kz_PlayerNetwork::RPCSetWBlocked(bool blocked, const NetMessageInfo& info) {
  if (FromOwner("RPCSetWBlocked", info)) ApplyWeaponBlocked(blocked);
}

void kz_PlayerNetwork::ApplyWeaponBlocked(bool blocked) {
  isWeaponBlocked = blocked;
  // Hiding is done once here; OnUpdate chooses no model until the block ends.
  if (blocked)
    for (const Ref<kz_NetworkGun>& ref : NetworkGuns)
      if (kz_NetworkGun* model = ref.get()) model->gameObject().SetActive(false);
  if (kz_PlayerAnimations* anim = m_PlayerAnimation.get()) anim->OnWeaponBlock(blocked);
  currentGunID = -1;  // the gun model is chosen again on the next frame after a release
}

void kz_PlayerNetwork::RPCSyncCustomizer(int32_t gunID, std::string selection, const NetMessageInfo& info) {
  if (!FromOwner("SyncCustomizer", info)) return;
  // The third-person model of that gun shows the selection; a gun id of none of them is ignored.
  for (const Ref<kz_NetworkGun>& ref : NetworkGuns)
    if (kz_NetworkGun* model = ref.get(); model && model->GetWeaponID() == gunID)
      if (auto* weapon = model->GetComponent<kz_CustomizerWeapon>()) weapon->ApplyAttachments(selection);
  // The selection is kept even when no model has this id. The move has to follow the loop, which
  // still reads the string.
  customizerSelections[gunID] = std::move(selection);
}

}  // namespace vekt
