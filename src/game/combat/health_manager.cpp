/*
 * Takes hits on a player, sends the accepted ones over the network and plays out the resulting
 * damage, death, scoring and HUD on each client. A hit passes the gates in GetDamage or
 * GetFallDamage, travels through SendDamage and lands in SyncDamage, which lowers the health and
 * calls Die once it falls below 1. Die then splits: the owner's copy runs OwnerDeath, a remote
 * copy may run CreditKill. Kits, regeneration and late joiners send absolute health values instead
 * of hits. The dead flag closes every network entry, and spawn protection makes SyncDamage
 * remember a hit without applying it.
 */
#include "game/combat/health_manager.h"

#include <cmath>

#include "game/combat/body_parts.h"
#include "game/combat/combat_hud.h"
#include "game/combat/gun_manager.h"
#include "game/combat/kill_feed.h"
#include "game/combat/links.h"
#include "game/combat/object_pool.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
// The gun id a fall reports: outside the catalogue on purpose (it reads as entry 0).
constexpr int32_t kFallGunID = 103;
// Five times the default maximum health of 100, so one such hit is fatal once it passes the gates.
constexpr int32_t kSuicideDamage = 500;
constexpr float kDestroyDelay = 0.15f;

void Shake(World& world, const GameObject& player, const char* key) {
  PresentationLog::Of(world).Record(world, "effect", std::string("shake ") + key, &player,
                                    player.transform().position());
}
}  // namespace

// Looked up on each call and may be null; the methods here then take their local path without
// sending anything.
NetworkService* kz_PlayerHealthManager::net() const {
  return NetworkService::Of(world());
}

NetworkView* kz_PlayerHealthManager::view() const {
  return GetComponent<NetworkView>();
}

bool kz_PlayerHealthManager::isMine() const {
  return IsOwnersCopy(*this);
}

std::string kz_PlayerHealthManager::LocalName() const {
  NetworkService* n = net();
  return n ? n->NickName() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void kz_PlayerHealthManager::Awake() {
  // Full health from the moment the object exists: calls buffered in the room ("SyncDamage" above all)
  // reach a late joiner's copy between its wake and its start, and must not be undone by the start.
  health = maxHealth;
  // Without a connection the field defaults stay (no spawn protection) and Update returns at once,
  // so neither regeneration nor the overlay fade runs.
  if (NetworkService* n = net(); n && n->IsConnected()) {
    updating_ = true;
    const kz_GameData& data = kz_GameData::Of(world());
    HealthRegeneration = data.HealthRegeneration;
    protecTime = data.SpawnProtectedTime;
  }
  movement_ = GetComponent<CharacterController>();
  if (NetworkView* v = view()) {
    // Registered at wake and not in Start, because buffered calls can arrive between the two. The
    // names must match the strings used in the RPC calls of this class.
    v->RegisterRpc("SyncDamage", this, &kz_PlayerHealthManager::SyncDamage);
    v->RegisterRpc("PickUpHealth", this, &kz_PlayerHealthManager::PickUpHealthCall);
    v->RegisterRpc("RpcSyncHealth", this, &kz_PlayerHealthManager::RpcSyncHealth);
  }
}

void kz_PlayerHealthManager::OnEnable() {
  // Only the owner's copy listens to the local hub: a kit or a hit announced there is meant for
  // the local player, and a subscribed remote copy would take it as well.
  if (!isMine()) return;
  NetworkView* v = view();
  kz_GameManager::shared(world()).LocalPlayerViewID = v ? v->viewId() : 0;
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onPickUpItem.Subscribe(*this, [this](int amount) { OnPickUp(amount); });
  hub.onRoundEnd.Subscribe(*this, [this] { OnRoundEnd(); });
  hub.onDamage.Subscribe(*this, [this](DamageData& e) { GetDamage(e); });
  // listening_ keeps the room registration single when the component is enabled again, and
  // OnDisable pairs the removal with it.
  if (NetworkService* n = net(); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void kz_PlayerHealthManager::OnDisable() {
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onPickUpItem.Unsubscribe(this);
  hub.onRoundEnd.Unsubscribe(this);
  hub.onDamage.Unsubscribe(this);
  if (NetworkService* n = net(); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

void kz_PlayerHealthManager::Start() {
  NetworkView* v = view();
  if (v && v->networked()) {
    // The spawner passes the team as the first instantiation datum, an int32_t. If it is absent or
    // of another type, the start ends early: the player is not marked alive, renamed or given a
    // ticking protection.
    const NetValues& data = v->InstantiationData();
    const int32_t* team = data.empty() ? nullptr : data[0].get_if<int32_t>();
    if (!team) {
      log().Error("Specified cast is not valid: the first instantiation datum of " + gameObject().name() +
                  " is not a team");
      return;
    }
    thisPlayerTeam = static_cast<Team>(*team);
  }
  if (isMine()) {
    if (kz_GameManager* manager = world().Instance<kz_GameManager>()) manager->LocalActor->isAlive = true;
    // The object's name doubles as a key: Die finds the player's record by it, and the kill feed
    // and KillInfo print it as the victim.
    if (NetworkService* n = net()) gameObject().setName(n->NickName());
    RefreshHUD();
  }
  // The first tick comes after a full second, so a protecTime of 3 reaches 0 three seconds after
  // the start.
  if (protecTime > 0) InvokeRepeating("ProtectionTick", 1.0f, 1.0f, [this] { ProtectionTick(); });
  started_ = true;
}

void kz_PlayerHealthManager::ProtectionTick() {
  // Each copy counts down its own protection, since DamageHeldBack asks the detecting client's
  // copy while SyncDamage asks the receiving one.
  --protecTime;
  if (isMine())
    if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>()) hud->SetProtection(protecTime);
  if (protecTime <= 0) {
    protecTime = 0;
    CancelInvoke("ProtectionTick");
  }
}

void kz_PlayerHealthManager::Update() {
  if (!updating_ || !isMine()) return;
  const Time& t = world().time();
  if (!dead && HealthRegeneration && health < maxHealth) {
    if (TimeToRegenerate > 0) {
      // The wait runs down 1.15 times faster than the clock, so the default of 4 is over after
      // about 3.5 seconds.
      TimeToRegenerate -= t.deltaTime * 1.15f;
    } else {
      regenerated += t.deltaTime * RegenerationSpeed;
      // The mark is set a second ahead and must then lie more than a second back, so reports leave
      // a little over two seconds apart. At the default speed of 3, each one carries about 6
      // points.
      if (t.time - nextHealthSend > 1.0f) {
        nextHealthSend = t.time + 1.0f;
        // The total is sent, not the gain: health 60 with 6 points regenerated goes out as 66. On
        // a networked object, health itself changes only when PickUpHealthCall receives the report
        // back.
        const float value = std::min(health + regenerated, maxHealth);
        regenerated = 0;
        // In the relay's order with the hits: a hit the relay put before it is lost on every copy alike.
        if (NetworkView* v = view(); v && v->networked())
          v->RPC("PickUpHealth", Rpc::AllViaServer(), value);
        else
          health = value;
        RefreshHUD();
      }
    }
  }
  if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>()) {
    // The overlay eases towards damageAlphaValue while that value drains by 1 per second; at zero
    // the overlay is switched off outright, since easing alone would leave a faint rest.
    if (damageAlphaValue > 0) {
      hud->SetDamageOverlay(math::Lerp(hud->damageOverlayAlpha(), damageAlphaValue, t.deltaTime * 6.0f));
      damageAlphaValue -= t.deltaTime;
    }
    if (damageAlphaValue <= 0) {
      damageAlphaValue = 0;
      hud->SetDamageOverlay(0);
    }
  }
}

void kz_PlayerHealthManager::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!isMine()) return;
  // Goes to the newcomer alone and is not buffered. If the owner is already dead but not yet
  // destroyed, the value is 0 and the newcomer's copy dies as well.
  if (NetworkView* v = view(); v && v->networked()) v->RPC("RpcSyncHealth", Rpc::To(player), health);
}

// ---------------------------------------------------------------------------------------------
// Accepting damage

// Spawn protection and a match that waits for players hold every hit back, whatever its source.
bool kz_PlayerHealthManager::DamageHeldBack() const {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  return protecTime > 0 || (manager && manager->GameMatchState == MatchState::Waiting);
}

// "SyncDamage" to every client, buffered, the local player as sender, through the relay to this client
// too: every copy applies the hits of all detecting clients in one order, so two hits that each would
// kill credit the same killer and two deaths in one frame reach the placement list in one order
// everywhere (run here at once without a network).
void kz_PlayerHealthManager::SendDamage(int32_t damage, const std::string& killer, DamageCause cause,
                                        const Vector3& direction, bool isHeadShot, int32_t weaponID) {
  NetworkService* n = net();
  NetPlayer sender = n ? n->LocalPlayer() : NetPlayer{};
  NetworkView* v = view();
  if (v && v->networked())
    v->RPC("SyncDamage", Rpc::AllBufferedViaServer(), damage, killer, cause, direction, isHeadShot, weaponID,
           sender);
  else
    SyncDamage(damage, killer, cause, direction, isHeadShot, weaponID, sender, {sender});
}

void kz_PlayerHealthManager::GetDamage(const DamageData& e) {
  bool counts = true;
  // Once OnRoundEnd has cleared DamageEnabled, a hit needs a known dealer from another team. Hits
  // without a VektActor, such as map ticks without a record or a suicide, then no longer count.
  if (!DamageEnabled) counts = e.VektActor && e.VektActor->Team != thisPlayerTeam;
  if (counts && DamageHeldBack()) counts = false;
  if (!counts) {
    // A refused hit is not sent, but the detecting client still sees the body flinch.
    if (!isMine()) PlayHitReaction();
    return;
  }
  SendDamage(e.Damage, e.From, e.Cause, e.Direction, e.isHeadShot, e.GunID);
}

void kz_PlayerHealthManager::PlayHitReaction() {
  // The upper bound of Range is excluded, so the draw is 0 or 1 and both animations are equally
  // likely.
  if (Animator* body = GetComponentInChildren<Animator>())
    body->Play(world().random().Range(0, 2) == 0 ? "Left Hit" : "Right Hit");
}

void kz_PlayerHealthManager::GetFallDamage(int32_t damage) {
  if (DamageHeldBack()) return;
  // A point 5 below and 1 behind the player, in the player's own axes. It travels as the hit
  // direction and ends up as the hit position of the ragdoll.
  Vector3 from = transform().position() - transform().TransformDirection({0, 5, 1});
  // The player is named as their own killer, which lets OwnerDeath recognise the fall as
  // self-inflicted and keeps other clients from crediting a kill.
  SendDamage(damage, LocalName(), DamageCause::FallDamage, from, false, kFallGunID);
}

void kz_PlayerHealthManager::DoRepetingDamage(int32_t damage, int32_t each, std::optional<DamageData> info) {
  // One tick at a time: the stored damage and record belong to the newest call.
  CancelInvoke("RepetingTick");
  m_RepetingDamage = damage;
  RepetingDamageInfo = std::move(info);
  // The first tick lands at once. With damage 10 and each 2, hits of 10 come at 0, 2 and 4 seconds
  // and so on; with each at 0 or below there is just this one.
  RepetingTick();
  if (each > 0)
    InvokeRepeating("RepetingTick", static_cast<float>(each), static_cast<float>(each),
                    [this] { RepetingTick(); });
}

void kz_PlayerHealthManager::RepetingTick() {
  DamageData e;
  if (RepetingDamageInfo) {
    // Works on a copy, so the stored record stays as the caller gave it while the damage is
    // replaced below.
    e = *RepetingDamageInfo;
  } else {
    e.Cause = DamageCause::Map;
    e.Direction = {0, 0, 0};
  }
  e.Damage = m_RepetingDamage;
  // Every tick passes the gates anew, so protection or a waiting match can swallow single ticks
  // without ending the series.
  GetDamage(e);
}

void kz_PlayerHealthManager::CancelRepetingDamage() {
  CancelInvoke("RepetingTick");
}

void kz_PlayerHealthManager::Suicide() {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  // The isAlive check stops a second request after death. The hit still goes through GetDamage, so
  // spawn protection holds a suicide back too.
  if (!isMine() || !manager || !manager->LocalActor->isAlive) return;
  DamageData e;
  e.Damage = kSuicideDamage;
  // Naming the local player as the dealer makes OwnerDeath announce a suicide.
  e.From = LocalName();
  e.Direction = transform().position();
  e.isHeadShot = false;
  e.Cause = DamageCause::Player;
  GetDamage(e);
}

void kz_PlayerHealthManager::OnRoundEnd() {
  DamageEnabled = false;
}

// ---------------------------------------------------------------------------------------------
// Health from kits, regeneration and late joiners

void kz_PlayerHealthManager::OnPickUp(int32_t amount) {
  if (!isMine()) return;
  // The owner applies the kit at once and sends the others the new total: 73 plus a kit of 50
  // gives 100, and 100 is what they receive. A total cannot be added twice.
  health = std::min(health + static_cast<float>(amount), maxHealth);
  RefreshHUD();
  if (NetworkView* v = view(); v && v->networked()) v->RPC("PickUpHealth", Rpc::OthersBuffered(), health);
}

void kz_PlayerHealthManager::PickUpHealth(float value) {
  // Replaces the health instead of adding to it; a value above the maximum is cut to it.
  health = std::min(value, maxHealth);
}

bool kz_PlayerHealthManager::FromOwner(const char* call, const NetMessageInfo& info) {
  NetworkView* v = view();
  // Compares the actor number from the message info with the owner of this view, and the message
  // must be for this very view. Nicknames are used only in the log.
  if (v && info.view.get() == v && info.sender.ActorNumber() == v->ownerActorNr()) return true;
  log().Warning(std::string("A \"") + call + "\" for " + gameObject().name() + " from " +
                info.sender.NickName() + ", who does not own it, was dropped");
  return false;
}

bool kz_PlayerHealthManager::HealthInRange(const char* call, float value, const NetMessageInfo& info) {
  // A NaN must not get through: std::min would hand it on, and every later comparison with it, the
  // death check in SyncDamage included, would be false, leaving a player who cannot die.
  if (std::isfinite(value) && value >= 0) return true;
  log().Warning(std::string("A \"") + call + "\" of " + std::to_string(value) + " for " +
                gameObject().name() + " from " + info.sender.NickName() +
                " was dropped: health runs from 0 to its maximum");
  return false;
}

// A report that comes after this copy died (sent before the owner saw the fatal hit) raises nobody.
void kz_PlayerHealthManager::PickUpHealthCall(float value, const NetMessageInfo& info) {
  if (FromOwner("PickUpHealth", info) && HealthInRange("PickUpHealth", value, info) && !dead) {
    PickUpHealth(value);
    // On the owner's copy this is the moment regenerated points show, since its own report has
    // just come back.
    RefreshHUD();
  }
}

// The owner's health for a client that has just come. This copy started long after the owner's: its
// own spawn protection held back hits that every other copy took (the buffered ones among them; the
// senders' copies had judged them), so it ends here, and a copy whose owner has died dies here too.
void kz_PlayerHealthManager::RpcSyncHealth(float value, const NetMessageInfo& info) {
  if (!FromOwner("RpcSyncHealth", info) || !HealthInRange("RpcSyncHealth", value, info) || dead) return;
  health = std::min(value, maxHealth);
  if (isMine()) return;
  protecTime = 0;
  CancelInvoke("ProtectionTick");
  // The same limit as in SyncDamage: from 1 upwards the player lives.
  if (health >= 1) return;
  health = 0;
  // The newcomer never applied the fatal hit, so the last one held back by protection supplies
  // killer, cause and weapon. If there was none, the default hit is used and the killer name stays
  // as it was.
  const HeldHit hit = heldHit_.value_or(HeldHit{});
  if (!hit.killer.empty()) lastDamageGiverActor = hit.killer;
  Die(lastDamageGiverActor, hit.isHeadShot, hit.cause, hit.weaponID, hit.direction, info.sender);
}

// ---------------------------------------------------------------------------------------------
// Applying damage, on every copy

void kz_PlayerHealthManager::SyncDamage(int32_t damage, std::string killer, DamageCause cause,
                                        Vector3 direction, bool isHeadShot, int32_t weaponID, NetPlayer,
                                        const NetMessageInfo& info) {
  // A negative damage would heal its target without limit on every client.
  if (damage < 0) {
    log().Warning("A \"SyncDamage\" of " + std::to_string(damage) + " for " + gameObject().name() + " from " +
                  info.sender.NickName() + " was dropped: damage is never negative");
    return;
  }
  // Hits sent before their senders learned of the death still arrive; without this check each
  // would run the death sequence and count the kill again.
  if (dead) return;
  if (protecTime > 0) {
    // Lowers no health; a newer held hit replaces the older one, and RpcSyncHealth reads it if the
    // owner turns out to be dead.
    heldHit_ = HeldHit{killer, cause, direction, isHeadShot, weaponID};
    return;
  }
  const NetPlayer& sender = info.sender;
  bool mine = isMine();
  if (DamageEnabled) {
    if (health >= 0) {
      if (mine) {
        // The damage gives the main part: 25 at full health adds 5, which Update drains in about
        // five seconds. Missing health adds a little more.
        damageAlphaValue += ((maxHealth - health) * world().time().deltaTime * math::kPi + damage) * 0.2f;
        Shake(world(), gameObject(), "damage");
        PresentationLog::Of(world()).Record(world(), "effect", "damage indicator", &gameObject(), direction);
        // Each hit restarts the wait and discards points not yet reported.
        TimeToRegenerate = StartRegenerateIn;
        regenerated = 0;
      } else if (sender.NickName() == LocalName() && cause != DamageCause::Bot) {
        // Shown on the client that sent the hit. Bot hits are excluded because they too carry a
        // real player as sender, who did not fire the shot.
        PresentationLog::Of(world()).Record(world(), "effect", "hit marker", &gameObject(),
                                            transform().position());
      }
    }
    const std::vector<std::string>& sounds =
        cause == DamageCause::FallDamage || cause == DamageCause::Fire ? InjuredSounds : HitsSound;
    if (!sounds.empty()) {
      const std::string& clip =
          sounds[static_cast<size_t>(world().random().Range(0, static_cast<int>(sounds.size())))];
      AudioSource::PlayClipAtPoint(world(), clip, transform().position(), 1.0f);
    }
    // Kept in a field because CreditKill and a death learned through RpcSyncHealth need the name
    // after this call.
    lastDamageGiverActor = killer;
  }
  if (health > 0) {
    health -= static_cast<float>(damage);
    if (mine) {
      RefreshHUD();
    } else if (Animator* body = GetComponentInChildren<Animator>()) {
      body->SetTrigger("GetHit");
    }
    AppliedHit hit;
    hit.Victim = gameObject().name();
    hit.From = killer;
    hit.Damage = damage;
    hit.Cause = cause;
    hit.GunID = weaponID;
    // The cause names the hit when no gun dealt it: a fall carries id 103, which the catalogue
    // would turn into the name of entry 0.
    hit.Weapon = cause == DamageCause::Player || cause == DamageCause::Bot || cause == DamageCause::Explosion
                     ? kz_GameData::Of(world()).GetWeapon(weaponID).Name
                     : EnumName(cause);
    hit.isHeadShot = isHeadShot;
    // Taken before the clamp below, so it can be negative: 30 health and 100 damage report -70.
    hit.HealthAfter = health;
    kz_EventHandler::Of(world()).HitAppliedEvent(hit);
  }
  // Regeneration leaves fractions, so the limit is 1 and not 0: 25.6 less 25 leaves 0.6, which the
  // HUD would show as 0, and the player dies.
  if (health < 1) {
    health = 0;
    if (mine) {
      if (kz_GameManager* manager = world().Instance<kz_GameManager>()) manager->LocalActor->isAlive = false;
      kz_EventHandler::Of(world()).PlayerLocalDeathEvent();
    }
    Die(lastDamageGiverActor, isHeadShot, cause, weaponID, direction, sender);
  }
}

// ---------------------------------------------------------------------------------------------
// Death

void kz_PlayerHealthManager::Die(const std::string& killer, bool isHeadshot, DamageCause cause, int32_t gunID,
                                 const Vector3& hitPos, const NetPlayer& sender) {
  // Set first, so that any hit or health report arriving from here on is dropped.
  dead = true;
  if (CharacterController* c = movement_.get()) c->setEnabled(false);
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  VektPlayerPtr record = manager ? manager->GetVektPlayer(gameObject().name()) : nullptr;
  if (record) record->isAlive = false;

  const kz_GunInfo& weapon = kz_GameData::Of(world()).GetWeapon(gunID);
  bool explosion = weapon.Type == GunType::Grenade || weapon.Type == GunType::Launcher;
  // Built before the children are switched off, as it takes its mesh from the living model.
  GameObject* body = Ragdoll(hitPos);
  if (explosion) PresentationLog::Of(world()).Record(world(), "effect", "explosion ragdoll", body, hitPos);
  // Walks a copy of the child list, so changes made while children are being switched off cannot
  // upset the loop.
  for (Transform* child : std::vector<Transform*>(transform().children()))
    child->gameObject().SetActive(false);

  std::string killMethod =
      cause == DamageCause::Player || cause == DamageCause::Bot || cause == DamageCause::Explosion
          ? weapon.Name
          : EnumName(cause);
  if (!isMine()) {
    // Every remote copy gets here, but the name matches only on the killer's client, so the kill
    // is counted once. A suicide matches nowhere, as the victim's own client takes the other
    // branch.
    if (lastDamageGiverActor == LocalName()) CreditKill(killMethod, isHeadshot, gunID);
    // A team mate's death is marked where it fell.
    if (manager && manager->Rules().PlaysInTeams() && thisPlayerTeam == manager->LocalPlayerTeam)
      ShowDeathIcon();
    if (body) world().Destroy(body, RagdollLifeTime);
  } else {
    OwnerDeath(killer, isHeadshot, cause, gunID, body, sender);
  }
  // The placement comes after the kill and the death are counted: when this death ends the round, the
  // summary that the round's end computes at once already holds them.
  if (IPlacementList* placement = FindInterface<IPlacementList>(world()); placement && record)
    placement->AddToList(record);
}

GameObject* kz_PlayerHealthManager::Ragdoll(const Vector3& hitPos) {
  GameObject& body = world().CreateObject(gameObject().name() + " (body)");
  body.transform().SetPositionAndRotation(transform().position(), transform().rotation());
  // OwnerDeath finds this child by its name and gives it to the kill camera. It belongs to the
  // body, so it outlives the player object.
  GameObject& pelvis = world().CreateObject("Pelvis", &body.transform());
  pelvis.transform().setLocalPosition({0, 0.95f, 0});
  Renderer& look = body.AddComponent<Renderer>();
  if (Renderer* alive = GetComponentInChildren<Renderer>()) look.mesh = alive->mesh;
  PresentationLog::Of(world()).Record(world(), "effect", "ragdoll", &body, hitPos);
  return &body;
}

void kz_PlayerHealthManager::ShowDeathIcon() {
  GameObject* icon =
      kz_ObjectPool::Of(world()).Instantiate("deathicon", transform().position(), transform().rotation());
  if (!icon) return;
  if (kz_WorldIcon* w = icon->GetComponent<kz_WorldIcon>()) w->Show(DeathIcon, DeathIconShowTime, 20);
}

void kz_PlayerHealthManager::AddToProperty(const char* key, int32_t amount) {
  NetworkService* n = net();
  if (!n) return;
  NetPlayer local = n->LocalPlayer();
  // Reads the old value and writes the sum, so 3 kills become 4. Each client changes just its own
  // player's counters, so two clients never write the same one.
  local.SetCustomProperties({{key, PlayerInt(local, key) + amount}});
}

void kz_PlayerHealthManager::CreditKill(const std::string& killMethod, bool isHeadshot, int32_t gunID) {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  NetworkService* n = net();
  // Without a game manager the team comes from the player's network properties, and without a
  // network it is None.
  Team localTeam = manager ? manager->LocalPlayerTeam : (n ? PlayerTeam(n->LocalPlayer()) : Team::None);
  if (kz_KillFeed* feed = world().Instance<kz_KillFeed>())
    feed->SendKillMessageEvent(LocalName(), gameObject().name(), gunID, localTeam, isHeadshot);
  AddToProperty(PropertiesKeys::KillsKey, 1);
  const ScoreRewards& rewards = kz_GameData::Of(world()).ScoreReward;
  int32_t score = rewards.ScorePerKill;
  if (isHeadshot) {
    score += rewards.ScorePerHeadShot;
    if (manager) ++manager->Headshots;
  }
  KillInfo info;
  info.Killer = lastDamageGiverActor;
  info.Killed = gameObject().name();
  info.KillMethod = killMethod;
  info.byHeadShot = isHeadshot;
  kz_EventHandler::Of(world()).FireLocalKillEvent(info);
  AddToProperty(PropertiesKeys::ScoreKey, score);
  if (manager) manager->OnLocalPlayerKill();
}

void kz_PlayerHealthManager::OwnerDeath(const std::string& killer, bool isHeadshot, DamageCause cause,
                                        int32_t gunID, GameObject* body, const NetPlayer& sender) {
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  const kz_GameData& data = kz_GameData::Of(world());
  Team localTeam = manager ? manager->LocalPlayerTeam : thisPlayerTeam;
  AddToProperty(PropertiesKeys::DeathsKey, 1);

  // The kill camera.
  GameObject* camera = nullptr;
  Transform* pelvis = nullptr;
  if (body) {
    body->setName("YOU");
    pelvis = body->transform().Find("Pelvis");
  }
  // An empty or unknown template leaves camera null; the calls further down then receive null and
  // the rest of the death goes on.
  if (!KillCameraPrefab.empty() && world().HasTemplate(KillCameraPrefab))
    camera = world().Instantiate(KillCameraPrefab, transform().position(), transform().rotation());
  if (IKillCamera* cam = camera ? FindInterfaceIn<IKillCamera>(*camera) : nullptr) {
    if (data.killCameraType == KillCameraType::OrbitTarget)
      cam->SetTarget(sender, cause, killer, pelvis);
    else
      cam->PositionedAndLookAt(pelvis ? pelvis : (body ? &body->transform() : nullptr));
  }
  if (IKillCameraPanel* panel = FindInterface<IKillCameraPanel>(world())) panel->Show(killer, gunID);
  if (kz_BodyPartManager* bodyParts = GetComponentInChildren<kz_BodyPartManager>(true))
    bodyParts->KillCamera = camera;

  // A mode that plays rounds takes the kill camera over (it follows a living team mate).
  if (auto* round = dynamic_cast<IEliminationRound*>(manager ? manager->GameModeLogic() : nullptr))
    round->OnLocalDeath(camera);

  kz_KillFeed* feed = world().Instance<kz_KillFeed>();
  // Killer and victim being the same covers falls and suicides alike; the cause picks the text.
  if (killer == LocalName() && feed)
    feed->SendTeamHighlightMessage(
        LocalName(),
        cause == DamageCause::FallDamage ? kz_GameTexts::DeathByFall : kz_GameTexts::CommittedSuicide,
        localTeam);

  if (data.DropGunOnDeath) {
    IPlayerShotSync* shots = FindInterfaceIn<IPlayerShotSync>(gameObject());
    Transform* gunsRoot = shots ? shots->NetGunsRoot() : nullptr;
    // One unit ahead of the guns' root, or of the player when there is none. This has to happen
    // now, as the guns go with the player object.
    Vector3 at = (gunsRoot ? gunsRoot->position() : transform().position()) + transform().forward();
    if (kz_GunManager* guns = GetComponent<kz_GunManager>()) {
      // With a crate system all carried guns go into a crate; without one, only the gun in hand is
      // dropped.
      if (FindInterface<ICrateSystem>(world()))
        guns->ThrowAllItems(true, at);
      else
        guns->ThrwoCurrent(true, at);
    }
  }

  // No client's nickname stands for a bot, so CreditKill does not report the kill; the victim's
  // client posts the feed line and informs the bot roster instead.
  if (cause == DamageCause::Bot) {
    if (feed) feed->SendKillMessageEvent(killer, gameObject().name(), gunID, localTeam, isHeadshot);
    if (IBotRoster* bots = FindInterface<IBotRoster>(world())) bots->SetBotKill(killer);
  }

  // Network and view are looked up again when the delay is over, because the connection may have
  // changed by then. A networked object must be removed through the service so that it goes on
  // every client.
  Invoke("DestroyOverNetwork", kDestroyDelay, [this] {
    NetworkService* n = net();
    NetworkView* v = view();
    if (n && v && v->networked())
      n->Destroy(gameObject());
    else
      world().Destroy(&gameObject());
  });
}

// ---------------------------------------------------------------------------------------------
// HUD

float kz_PlayerHealthManager::HealthFraction() const {
  // 73 gives 0.73 and 150 gives 1.5, so a maximum above 100 overfills the bar's unit range; below
  // zero it reads 0.
  return math::Clamp(health, 0.0f, 900.0f) * 0.01f;
}

std::string kz_PlayerHealthManager::HealthText() const {
  // Rounded down, so 73.9 shows as 73. As death comes below 1, a living player never reads 0.
  return FormatText("{0}<size=12>/{1}</size>", math::FloorToInt(health), maxHealth);
}

void kz_PlayerHealthManager::RefreshHUD() {
  // Remote copies run through the same code paths and would otherwise write their health over the
  // local player's.
  if (!isMine()) return;
  if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>()) hud->SetHealth(HealthFraction(), HealthText());
}

}  // namespace vekt
