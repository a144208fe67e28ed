// How every player is mirrored on the other clients. One kz_PlayerNetwork sits on each player object
// beside its controller, health manager and gun manager:
//
// - the owner writes the player's state into the observed stream of the player's network view, and
//   announces its shots, grenades, launcher projectiles and weapon blocking by named remote calls;
// - every other client reads the stream into its remote copy: smoothed position and rotation, the head
//   aim target, the third-person animation inputs (kz_PlayerAnimations), the third-person gun model
//   (kz_NetworkGun), the team treatment (damage gate, name plate, minimap marker), and replays the
//   shots as harmless bullets and projectiles with their sounds and fire animations.
//
// It also names each remote copy after its owner and announces the copy's participant record through
// the event hub (spawning when it starts, gone when it is destroyed).
//
// Stream of one update, in this order: the position smoother's entries (local position), the rotation
// smoother's (local rotation), then the head target's world position (Vector3) and world rotation
// (Quaternion), the controller's State (int32), its grounded flag (bool), the current gun id (int32),
// FPState (int32) and the controller's velocity (Vector3). A value of another type ends the read of that
// update: what was read before it stays, and the update does not count as received.
//
// Every remote call here is accepted only from the player who owns the object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/combat/bullet.h"
#include "game/combat/links.h"
#include "game/match/game_data.h"
#include "game/match/types.h"
#include "game/player/first_person_controller.h"
#include "game/store/store_links.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

class kz_Gun;
class kz_GunManager;
class kz_PlayerHealthManager;
class kz_PlayerNetwork;
class kz_RoomMenu;
class CharacterController;
class Animator;
class AudioSource;
class ParticleSystem;

// The weapon state of a player.
enum class PlayerFPState : int32_t {
  Idle = 0,
  Firing = 1,
  Reloading = 2,
  Aiming = 3,
  Running = 4,
  FireAiming = 9
};
template <>
struct EnumMembers<PlayerFPState> {
  static constexpr EnumMember<PlayerFPState> list[] = {
      {"Idle", PlayerFPState::Idle},           {"Firing", PlayerFPState::Firing},
      {"Reloading", PlayerFPState::Reloading}, {"Aiming", PlayerFPState::Aiming},
      {"Running", PlayerFPState::Running},     {"FireAiming", PlayerFPState::FireAiming}};
};

// The name plate above a player.
class kz_NamePlateDrawer : public Component {
 public:
  void SetName(const std::string& name) { shownName_ = name; }
  const std::string& shownName() const { return shownName_; }

 private:
  std::string shownName_;
};

// A player's minimap marker.
class kz_MiniMapItem : public Component {
 public:
  Ref<GameObject> ItemIcon;
  bool showEnemysWhenFire = false;  // the minimap's setting: enemies show while they fire
  void ShowItem();
  void HideItem();
};

// One third-person gun model under the player's gun root, mirroring a first-person gun (LocalGun).
class kz_NetworkGun : public Component {
 public:
  Ref<kz_Gun> LocalGun;
  std::string Bullet = "grenade";  // template of the grenade a remote copy throws
  Ref<ParticleSystem> MuzzleFlash;
  Ref<GameObject> DesactiveOnOffAmmo;
  Ref<Transform> LeftHandPosition;
  Ref<AudioSource> Source;
  int32_t WeaponID = -1;  // taken from LocalGun's GunID while -1
  BulletData m_BulletData;
  Vector3 bulletPosition{0, 0, 0};
  Quaternion bulletRotation{1, 0, 0, 0};

  int32_t GetWeaponID();
  // The catalogue entry of GetWeaponID (entry 0 outside the catalogue).
  const kz_GunInfo& Info();
  // A replayed shot towards `hitPosition`: a harmless bullet and the fire sound.
  void Fire(const Vector3& hitPosition);
  void KnifeFire();
  void GrenadeFire(float spread, const Vector3& position, const Quaternion& rotation, const Vector3& angular);
  // A launcher shot from a key-value table ("position", "rotation").
  void TPFire(const NetTable& data);
  kz_PlayerNetwork* Owner();

  void Awake() override;

 private:
  void FireSound();
  Ref<kz_PlayerNetwork> m_PS;
};

// The third-person animation inputs, as animator parameters.
class kz_PlayerAnimations : public Component {
 public:
  bool m_Update = true;
  Ref<Animator> m_animator;  // the body's animator; found on this object or below when empty
  bool grounded = true;
  Vector3 velocity{0, 0, 0};
  Vector3 localVelocity{0, 0, 0};
  float movementSpeed = 0;
  float lastYRotation = 0;
  PlayerFPState FPState = PlayerFPState::Idle;
  PlayerState BodyState = PlayerState::Idle;
  bool HitType = false;
  GunType cacheWeaponType = GunType::Machinegun;
  float vertical = 0, horizontal = 0;
  Ref<Transform> PlayerRoot;  // the player object when empty
  float turnSpeed = 0;
  bool parent = false;
  float TurnLerp = 0;
  float m_StepCycle = 0, m_NextStep = 0;
  float m_StepInterval = 2.5f, m_RunStepInterval = 3.5f;  // metres between footsteps
  bool useFootSteps = true;
  std::string FootStepSound = "footstep";
  bool isWeaponsBlocked = false;
  bool stopHandsIK = false;
  float lerpValueSpeed = 12;
  float reloadSpeed = 1;
  Ref<kz_NetworkGun> CurrentNetworkGun;
  PlayerState lastBodyState = PlayerState::Idle;

  void SetNetworkWeapon(GunType type, kz_NetworkGun* gun);
  void OnWeaponBlock(bool blocked);
  void PlayFireAnimation(GunType type);

  void Awake() override;
  void Update() override;

 private:
  Animator* animator();
};

class kz_PlayerNetwork : public Component,
                         public NetObservable,
                         public NetCallbacks,
                         public IPlayerShotSync,
                         public CustomizerSync {
 public:
  Team RemoteTeam = Team::None;
  PlayerFPState FPState = PlayerFPState::Idle;
  Ref<Transform> HeadTarget;
  std::vector<Ref<kz_NetworkGun>> NetworkGuns;
  PositionSmoothing m_PositionModel;
  RotationSmoothing m_RotationModel;
  PositionSmoother m_PositionControl;
  RotationSmoother m_RotationControl;
  bool m_ReceivedNetworkUpdate = false;
  Ref<kz_GunManager> gunManager;
  Ref<kz_PlayerAnimations> m_PlayerAnimation;
  Ref<kz_FirstPersonController> Controller;
  Ref<kz_NetworkGun> CurrenGun;
  Ref<kz_PlayerHealthManager> PDM;
  Ref<kz_NamePlateDrawer> DrawName;
  bool FrienlyFire = false;
  bool SendInfo = false;
  bool isFriend = false;
  Ref<CharacterController> m_CController;
  bool isWeaponBlocked = false;
  Ref<kz_MiniMapItem> MiniMapItem;
  int32_t currentGunID = -1;
  Vector3 HeadPos{0, 0, 0};
  Quaternion HeadRot{1, 0, 0, 0};
  int32_t networkBodyState = 0;
  bool networkIsCrouching = false;  // the owner controller's grounded flag
  std::string RemotePlayerName;
  int32_t networkGunID = 0;
  Vector3 velocity{0, 0, 0};
  // The newest customizer selection the owner sent, by gun id.
  std::map<int32_t, std::string> customizerSelections;

  // The owner's identity and team, refreshed once a second.
  void SlowLoop();
  // Shows the third-person gun: the gun in hand (`local`) or the one the stream names.
  void CurrentTPVGun(bool local);
  // The remote participant's record (empty on the owner's copy and before the copy starts).
  const VektPlayerPtr& record() const { return record_; }
  bool isMine() const;

  // IPlayerShotSync: the owner's shots and weapon blocking, to the other clients.
  void IsFire(GunType type, const Vector3& hitPosition) override;
  void IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation,
                     const Vector3& angular) override;
  void SyncCustomProjectile(const NetTable& data) override;
  void SetWeaponBlocked(bool blocked) override;
  Transform* NetGunsRoot() override;
  // CustomizerSync: the owner's customizer selection for a gun, to the other clients.
  void SyncCustomizer(int32_t gunID, const std::string& selection) override;
  bool IsLocalOwner() const override { return isMine(); }
  void SetNetworkWeapon(GunType type, kz_NetworkGun* gun);

  // Remote calls (owner only).
  void FireSync(int32_t type, Vector3 hitPosition, const NetMessageInfo& info);
  void FireGrenadeRpc(float spread, Vector3 position, Quaternion rotation, Vector3 angular,
                      const NetMessageInfo& info);
  void RPCFireCustom(NetTable data, const NetMessageInfo& info);
  void RPCSetWBlocked(bool blocked, const NetMessageInfo& info);
  void RPCSyncCustomizer(int32_t gunID, std::string selection, const NetMessageInfo& info);
  void ApplyWeaponBlocked(bool blocked);

  void OnSerializeView(NetStream& stream, const NetMessageInfo& info) override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

  void OnUpdate();
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override { OnUpdate(); }
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void TeamMate();
  void Enemy();
  void SetUpType(kz_NetworkGun& model);
  void OwnerFPState();
  void AnnounceRecord();
  bool FromOwner(const char* call, const NetMessageInfo& info);
  NetworkService* net() const;

  bool remote_ = false;
  bool listening_ = false;
  bool teams_ = false;  // the match plays in two teams (refreshed with the team)
  Ref<kz_RoomMenu> roomMenu_;
  VektPlayerPtr record_;
};

}  // namespace vekt
