/*
 * Carries a bot's damage from the request to its death. DoDamage filters a hit and sends it to
 * every client, where RpcDoDamage lowers that copy's Health, reports the hit, and either turns the
 * bot on its attacker or calls Die. Die closes the body down on each copy, but the credit is given
 * once: by the killing player's own client, or by the master for a bot's kill. The master alone
 * then updates the roster and sends the buffered BotDestroyRpc, from which a late joiner learns
 * the death.
 */
#include "game/bots/ai_shooter_health.h"

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/combat/kill_feed.h"
#include "game/combat/object_pool.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
// The leading space belongs to the mark: WithoutDied removes all six characters, so "Bot 1 (die)"
// becomes "Bot 1" with no space left at its end.
constexpr const char* kDied = " (die)";
constexpr float kFocusMargin = 7.0f;  // metres: a nearer attacker takes the bot's focus

bool HasDied(const std::string& name) {
  return name.find("(die)") != std::string::npos;
}

std::string WithoutDied(std::string name) {
  if (size_t at = name.find(kDied); at != std::string::npos) name.erase(at, std::string(kDied).size());
  return name;
}

// Without a network service nobody is master, and the steps kept for the master do not run.
bool IsMaster(World& w) {
  NetworkService* n = NetworkService::Of(w);
  return n && n->IsMasterClient();
}
}  // namespace

NetworkView* kz_AIShooterHealth::view() const {
  return GetComponent<NetworkView>();
}

// A missing agent counts as dead, so code past this check may use Agent without testing it again.
bool kz_AIShooterHealth::dead() const {
  return !Agent || Agent->death;
}

Team kz_AIShooterHealth::BotTeam() const {
  return Agent ? Agent->AITeam : Team::None;
}

void kz_AIShooterHealth::Awake() {
  if (!Agent) Agent = GetComponent<kz_AIShooterAgent>();
  if (NetworkView* v = view()) {
    v->RegisterRpc("RpcDoDamage", this, &kz_AIShooterHealth::RpcDoDamage);
    v->RegisterRpc("BotDestroyRpc", this, &kz_AIShooterHealth::BotDestroyRpc);
    v->RegisterRpc("RpcSync", this, &kz_AIShooterHealth::RpcSync);
  }
}

// The flag keeps the component from being registered twice, and tells OnDisable whether there is
// anything to remove.
void kz_AIShooterHealth::OnEnable() {
  if (NetworkService* n = NetworkService::Of(world()); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void kz_AIShooterHealth::OnDisable() {
  if (NetworkService* n = NetworkService::Of(world()); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

void kz_AIShooterHealth::OnPlayerEnteredRoom(const NetPlayer& player) {
  // A newcomer missed the earlier hits, so the master sends it the present health. A dead bot
  // needs none: its buffered death call tells the newcomer.
  if (!IsMaster(world()) || dead()) return;
  if (NetworkView* v = view()) v->RPC("RpcSync", Rpc::To(player), Health);
}

void kz_AIShooterHealth::RpcSync(int32_t health) {
  Health = health;
}

// ---------------------------------------------------------------------------------------------
// Damage

void kz_AIShooterHealth::DoDamage(int32_t damage, const std::string& weaponName, const Vector3& direction,
                                  int32_t attackerViewID, bool fromBot, Team team, bool isHead,
                                  int32_t hitBoxID) {
  // Checked here to save the call, and again on arrival, because several hits may be under way
  // when the bot dies.
  if (dead()) return;
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  // The team is not part of the remote call, so team mates are spared here, before sending.
  if (manager && manager->Rules().SparesTeamMates() && team == BotTeam()) return;
  // Through the relay to this client too: every copy applies the hits of all clients in one order.
  if (NetworkView* v = view())
    v->RPC("RpcDoDamage", Rpc::AllViaServer(), damage, weaponName, direction, attackerViewID, fromBot, isHead,
           hitBoxID);
}

// Every client runs the zone check and the damage volumes, but a bot is the master's room object:
// only the master's hit goes out, so a bot outside loses the stage's damage once, not once per client.
void kz_AIShooterHealth::DoRepetingDamage(int32_t damage, DamageData& info) {
  if (!IsMaster(world())) return;
  // View 0 and hit box -1 say that nobody fired this: no kill is credited and no attacker is
  // looked up.
  DoDamage(damage, "[Zone]", info.Direction, 0, false, Team::None, false, -1);
}

void kz_AIShooterHealth::DoRepetingDamage(int32_t damage, int32_t each, const DamageData& info) {
  if (!IsMaster(world())) return;
  m_RepetingDamage = damage;
  RepetingDamageInfo = info;
  // The first loss comes without delay, then one every "each" seconds, at least one second apart.
  // The callback reads the stored fields at each tick, so changing them changes the running
  // damage.
  InvokeRepeating("RepetingDamage", 0, static_cast<float>(std::max(each, 1)), [this] {
    DoDamage(m_RepetingDamage, "[Zone]", RepetingDamageInfo.Direction, 0, false, Team::None, false, -1);
  });
}

void kz_AIShooterHealth::CancelRepetingDamage() {
  CancelInvoke("RepetingDamage");
}

// Runs on every client for each hit. The order matters: health falls first, then the hit is
// reported with the new value, then death is decided, and only a survivor chooses whom to fight.
void kz_AIShooterHealth::RpcDoDamage(int32_t damage, std::string weaponName, Vector3 direction,
                                     int32_t attackerViewID, bool fromBot, bool isHead, int32_t hitBox,
                                     const NetMessageInfo& info) {
  if (damage < 0) {
    log().Warning("A \"RpcDoDamage\" of " + std::to_string(damage) + " for " + gameObject().name() +
                  " from " + info.sender.NickName() + " was dropped: damage is never negative");
    return;
  }
  if (dead()) return;
  Health -= damage;
  ReportHit(damage, weaponName, attackerViewID, fromBot, isHead);
  // Focus belongs to the last attacker; a hit from somebody else clears it, and the code below may
  // grant it anew.
  if (attackerViewID != LastActorEnemy) Agent->focused = false;
  LastActorEnemy = attackerViewID;
  lastHitBoxHitted = hitBox;
  // Looks for a visible enemy before the attacker is considered below, so a bot that had no target
  // may already have one there.
  if (IsMaster(world())) Agent->OnGetHit();
  // Just the client whose player fired records the marker. View 0 is excluded since it stands for
  // no attacker.
  if (attackerViewID != 0 && attackerViewID == kz_GameManager::shared(world()).LocalPlayerViewID)
    PresentationLog::Of(world()).Record(world(), "effect", "hit marker", &gameObject(),
                                        transform().position());
  // Health is a whole number and may fall below zero: 20 less a hit of 25 is -5, and the bot dies.
  if (Health < 1) {
    Die(attackerViewID, fromBot, isHead, weaponName, direction);
    return;
  }
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  Transform* attacker = manager && attackerViewID != 0 ? manager->FindActor(attackerViewID) : nullptr;
  // An attacker that is gone, dead or the bot itself is not fought back.
  if (attacker && !HasDied(attacker->gameObject().name()) && attacker != &transform()) {
    const Vector3 here = transform().position();
    // The attacker becomes the target either way; what is decided here is the focus, which lets
    // CheckTargets keep it without a clear view. With the present target 30 metres away, an
    // attacker at 20 gets the focus (30 > 27), one at 25 does not (30 < 32) and is dropped again
    // once out of sight.
    if (!Agent->Target) {
      Agent->focused = true;
    } else if (Agent->Target.get() != attacker &&
               math::Distance(Agent->Target->position(), here) >
                   math::Distance(attacker->position(), here) + kFocusMargin) {
      Agent->focused = true;
    }
    Agent->Target = attacker;
  }
  if (Animator* body = GetComponentInChildren<Animator>()) body->SetTrigger("GetHit");
}

// For observers (the replay): the hit as applied here, the dealer found by its view.
void kz_AIShooterHealth::ReportHit(int32_t damage, const std::string& weaponName, int32_t attackerViewID,
                                   bool fromBot, bool isHead) {
  AppliedHit hit;
  hit.Victim = Agent && Agent->Record ? Agent->Record->Name : gameObject().name();
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  if (Transform* attacker = manager && attackerViewID != 0 ? manager->FindActor(attackerViewID) : nullptr)
    hit.From = attacker->gameObject().name();
  hit.Damage = damage;
  // The zone is tested first: its hits come with fromBot false and would otherwise count as a
  // player's.
  hit.Cause = weaponName == "[Zone]" ? DamageCause::Map : fromBot ? DamageCause::Bot : DamageCause::Player;
  hit.Weapon = hit.Cause == DamageCause::Map ? EnumName(hit.Cause) : weaponName;
  hit.isHeadShot = isHead;
  // Not clamped, so a killing hit may report a negative value.
  hit.HealthAfter = static_cast<float>(Health);
  kz_EventHandler::Of(world()).HitAppliedEvent(hit);
}

// ---------------------------------------------------------------------------------------------
// Death

void kz_AIShooterHealth::DestroyBot() {
  // Marks the bot dead and stops it without credit, placement or renaming; since dead() is then
  // true, later hits are ignored.
  if (!Agent) return;
  Agent->death = true;
  Agent->StopAll();
  CancelRepetingDamage();
}

void kz_AIShooterHealth::Die(int32_t attacker, bool fromBot, bool isHead, const std::string& weaponName,
                             const Vector3& direction) {
  kz_AIShooterAgent& agent = *Agent;
  // Set before anything else, so that a hit arriving later is dropped and MakeRecord below would
  // make a record that is already dead.
  agent.death = true;
  agent.StopAll();
  // Also ends the repeating zone damage, which would otherwise go on calling DoDamage for a dead
  // bot.
  CancelInvoke();
  gameObject().setName(gameObject().name() + kDied);
  // Bots hold the aim point as their target and read its name, so it needs the mark too. When the
  // aim point is the body itself it has just been renamed, and a second mark is avoided.
  if (Transform* aim = agent.AimTransform(); aim && aim != &transform())
    aim->gameObject().setName(aim->gameObject().name() + kDied);
  agent.setEnabled(false);
  // The capsule and the hit boxes go with the body: shots pass a dead bot.
  for (Collider* c : gameObject().GetComponentsInChildren<Collider>(true)) c->setEnabled(false);

  // A copy killed before it started (its map loaded after the hits were sent) never starts now: its
  // record is made here, so that every client registers and counts the same participants.
  const bool earlier = agent.MakeRecord();
  if (agent.Record) agent.Record->isAlive = false;
  const bool master = IsMaster(world());
  // A player's kill is credited on that player's own client, a bot's kill on the master, so each
  // counts once although Die runs on every copy.
  if (!fromBot && attacker != 0 && attacker == kz_GameManager::shared(world()).LocalPlayerViewID)
    CreditLocalKill(weaponName, isHead);
  if (fromBot && master) CreditBotKill(attacker, weaponName, isHead);
  // The kill is credited before the placement: when this death ends the round, the summary that the
  // round's end computes at once already counts it.
  if (agent.Record)
    if (IPlacementList* placement = FindInterface<IPlacementList>(world())) {
      // True when the record was made just above, which means that this copy died before it was
      // registered.
      if (earlier)
        placement->AddEarlierDeath(agent.Record);
      else
        placement->AddToList(agent.Record);
    }

  // The master's statistics are the room's: the others learn the death from its "SyncBotStat".
  kz_AIMananger* roster = world().Instance<kz_AIMananger>();
  if (!master) return;
  if (roster) roster->SetBotDeath(agent.AIName);
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  // The icon shows only a fallen team mate of the master's own player, on the master's screen.
  if (manager && manager->Rules().PlaysInTeams() && agent.AITeam == manager->LocalPlayerTeam)
    if (GameObject* icon = kz_ObjectPool::Of(world()).Instantiate("deathicon", transform().position(),
                                                                  transform().rotation()))
      if (kz_WorldIcon* w = icon->GetComponent<kz_WorldIcon>()) w->Show(DeathIcon, 5, 20);
  if (roster) roster->OnBotDeath(&agent, attacker);
  NetTable data{{"direction", direction}};
  // Any weapon name containing "Grenade" makes the receivers record the explosion form of the
  // ragdoll.
  if (weaponName.find("Grenade") != std::string::npos) data.Set("explosion", true);
  // Buffered, so players who join later get it too. On copies that died through the hit itself
  // only the ragdoll effect is left to do.
  if (NetworkView* v = view()) v->RPC("BotDestroyRpc", Rpc::AllBuffered(), data);
}

void kz_AIShooterHealth::CreditLocalKill(const std::string& weaponName, bool isHead) {
  World& w = world();
  kz_GameManager* manager = w.Instance<kz_GameManager>();
  NetworkService* n = NetworkService::Of(w);
  if (!n) return;
  const kz_GameData& data = kz_GameData::Of(w);
  kz_KillFeed* feed = w.Instance<kz_KillFeed>();
  std::string name = weaponName;
  int32_t gunID = data.GetWeaponID(name);
  // A name outside the catalogue, or one marked "cmd:", is looked up among the feed's custom
  // icons. The feed gets a catalogue gun as its number and a custom icon as its negated index: an
  // icon at index 2 is sent as -2. With no match the number stays 0.
  if (gunID == -1 || name.find("cmd:") != std::string::npos) {
    if (size_t at = name.find("cmd:"); at != std::string::npos) name.erase(at, 4);
    gunID = 0;
    if (feed)
      for (size_t i = 0; i < feed->CustomIcons.size(); ++i)
        if (feed->CustomIcons[i] == name) gunID = -static_cast<int32_t>(i);
  }
  // Die has already marked the object's name, so the fallback must strip the mark before the name
  // is shown.
  const std::string botName = Agent->AIName.empty() ? WithoutDied(gameObject().name()) : Agent->AIName;
  const Team localTeam = manager ? manager->LocalPlayerTeam : Team::None;
  if (feed) feed->SendKillMessageEvent(n->NickName(), botName, gunID, localTeam, isHead);
  NetPlayer local = n->LocalPlayer();
  // A head shot adds its reward to the kill's: with rewards of 100 and 50 it would bring 150.
  int32_t score = data.ScoreReward.ScorePerKill;
  if (isHead) {
    score += data.ScoreReward.ScorePerHeadShot;
    if (manager) ++manager->Headshots;
  }
  // Both values are the player's present ones plus this kill, sent together in one change.
  local.SetCustomProperties({{PropertiesKeys::KillsKey, PlayerInt(local, PropertiesKeys::KillsKey) + 1},
                             {PropertiesKeys::ScoreKey, PlayerInt(local, PropertiesKeys::ScoreKey) + score}});
  KillInfo info;
  info.Killer = n->NickName();
  info.Killed = botName;
  info.KillMethod = name;
  info.byHeadShot = isHead;
  kz_EventHandler::Of(w).FireLocalKillEvent(info);
  if (manager) manager->ScoreKill({.killerTeam = localTeam});
}

void kz_AIShooterHealth::CreditBotKill(int32_t attacker, const std::string& weaponName, bool isHead) {
  kz_AIMananger* roster = world().Instance<kz_AIMananger>();
  kz_AIShooterAgent* killer = roster ? roster->GetBot(attacker) : nullptr;
  // Kept when the killer is no longer in the roster; the statistics call and the feed message then
  // carry this name and no team.
  std::string name = "Unknown";
  Team team = Team::None;
  if (killer) {
    name = killer->AIName.empty() ? WithoutDied(killer->gameObject().name()) : killer->AIName;
    team = killer->AITeam;
  }
  if (roster) roster->SetBotKill(name);
  if (kz_KillFeed* feed = world().Instance<kz_KillFeed>())
    feed->SendKillMessageEvent(name, Agent->AIName, kz_GameData::Of(world()).GetWeaponID(weaponName), team,
                               isHead);
  if (killer)
    killer->KillTheTarget();
  else
    log().Warning("Bot can't be found");
}

void kz_AIShooterHealth::BotDestroyRpc(NetTable data) {
  // A late joiner learns the death from the buffered call.
  if (!dead() && Agent) {
    // A shorter death than Die: nothing is credited or placed here. If this copy has not started
    // yet, Init finds death set, makes a dead record and enters the earlier death in the
    // placement.
    Agent->death = true;
    Agent->StopAll();
    // Other bots skip a record that is not alive, which matters here because this path does not
    // mark the names.
    if (Agent->Record) Agent->Record->isAlive = false;
  }
  Vector3 direction = data.Get<Vector3>("direction", Vector3(0, 0, 0));
  PresentationLog::Of(world()).Record(world(), "effect",
                                      data.Get<bool>("explosion", false) ? "explosion ragdoll" : "ragdoll",
                                      &gameObject(), direction);
}

}  // namespace vekt
