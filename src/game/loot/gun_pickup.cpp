/*
 * Runs the guns that lie loose or sit in crates: their prompts, takes and drops, and the loot
 * state handed to players who join late. A key press goes from kz_GunPickUp::Update through Pickup
 * to the manager's Send, and the gun is removed in the PickUp handler rather than at the key
 * press. Drops take the same route to TrowGunRPC or TrowGunInInventory, which build the object
 * under a name carried in the call. Pick-ups and manager share a table of names per World, so
 * names must be set through SetUniqueName. For a late joiner the master encodes LootState,
 * SyncLoot stores it on arrival, and the manager's Update applies it before replaying newer calls.
 */
#include "game/loot/gun_pickup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/combat/gun_manager.h"
#include "game/loot/drops.h"
#include "game/loot/inventory.h"
#include "game/loot/loot_picture.h"
#include "game/match/event_handler.h"
#include "game/match/game_manager.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/input.h"
#include "platform/physics.h"

namespace vekt {

namespace {
constexpr const char* kNoGunText = "This Gun does not exist in this scene";
constexpr const char* kNoManagerText = "Need a 'Pick Up Manager' in scene!";

// Every pick-up of a World by its unique name.
struct PickUpNames {
  // The key is the game object's name. An entry can outlive the moment its object is marked for
  // destruction, so lookups go through FindPickUp, which filters those out.
  std::unordered_map<std::string, Ref<kz_GunPickUp>> byName;
};

std::string SlotKey(int i) {
  return std::to_string(i);
}

// The local player object that `collider` belongs to; null for anything else.
GameObject* LocalPlayerOf(Collider& collider) {
  // A player without any network view counts as local, which keeps pick-ups working outside a
  // networked game; only a view owned by someone else is turned away.
  if (!collider.CompareTag("Player")) return nullptr;
  NetworkView* v = collider.GetComponentInParent<NetworkView>();
  if (v && !v->IsMine()) return nullptr;
  return &collider.transform().root().gameObject();
}

std::string WithoutClone(std::string name) {
  const std::string clone = "(Clone)";
  // Searches from the start after each removal, so repeated suffixes go too: "Rifle(Clone)(Clone)"
  // becomes "Rifle".
  for (size_t at = name.find(clone); at != std::string::npos; at = name.find(clone))
    name.erase(at, clone.size());
  return name;
}

LootItem ItemOf(const kz_GunPickUp& p, bool loose) {
  LootItem item{p.UniqueName(), p.GunID, p.Info.Clips, p.Info.Bullets};
  // Crate items leave position and lifetime at their defaults, because Restore places them at
  // their crate and they run no destroy timer.
  if (loose) {
    item.at = p.transform().position();
    item.destroyIn = p.AutoDestroyLeft();
  }
  return item;
}

// A list's crates up to the first one gone (a late joiner's list must not skip a position).
std::vector<LootCrate> CratesOf(const std::vector<Ref<PlayerInventory>>& list) {
  std::vector<LootCrate> out;
  for (const Ref<PlayerInventory>& c : list) {
    // The receiver matches crates by list index. With crates A, gone, C only A is sent; skipping
    // the gap would put C's contents into the receiver's crate 1.
    if (!c) break;
    LootCrate crate{c->transform().position(), c->SourceTemplate, c->IsOpen, {}};
    // An empty or taken slot is sent as an item without a name, so the guns behind it keep their
    // slot numbers.
    for (const Ref<kz_GunPickUp>& p : c->InventoryWeapons)
      crate.slots.push_back(IsGone(p) ? LootItem{} : ItemOf(*p, false));
    out.push_back(std::move(crate));
  }
  return out;
}

// A crate template that the map's drop dispatcher delivers.
bool DeliverableCrate(World& world, const std::string& name) {
  if (name.empty()) return false;
  for (kz_DropDispacher* d : world.FindObjectsOfType<kz_DropDispacher>(true))
    for (const DropInfo& drop : d->AvailableDrops)
      if (drop.Prefab == name) return true;
  return false;
}
}  // namespace

bool IsGone(const Ref<kz_GunPickUp>& pickUp) {
  // A destroyed object can still be reachable for a while, so a pending destruction of either the
  // object or the component already counts as gone.
  return !pickUp || pickUp->gameObject().destroyPending() || pickUp->destroyPending();
}

// ---------------------------------------------------------------------------------------------
// kz_GunPickUp

const kz_GunInfo& kz_GunPickUp::CacheGun() const {
  return kz_GameData::Of(world()).GetWeapon(GunID);
}

void kz_GunPickUp::SetUniqueName(std::string name) {
  auto& names = world().Statics<PickUpNames>().byName;
  // The old entry has to be looked up before the rename, while the object still bears the old
  // name. It is erased only if it points here, since another pick-up may have registered under
  // that name since.
  if (auto it = names.find(gameObject().name()); it != names.end() && it->second.get() == this)
    names.erase(it);
  gameObject().setName(std::move(name));
  // On a duplicate name the latest pick-up to register wins the entry.
  names[gameObject().name()] = Ref<kz_GunPickUp>(this);
}

void kz_GunPickUp::Awake() {
  // Keeps the low byte of the random number, so 300 becomes 44. The camera ray gets this id both
  // when the player enters and when he leaves.
  uniqueLocal = static_cast<uint8_t>(world().random().Range(0, 9998) & 0xFF);
}

void kz_GunPickUp::Start() {
  // A gun put into a crate before its Start must arm neither timer, or it would vanish from the
  // crate when DestroyIn ran out.
  if (crateItem_) return;
  // Overrides the template's value: whatever was set there, the pick-up ignores players until the
  // delay is over.
  PickupOnCollide = false;
  Invoke("AllowPickup", kNoPickupTime, [this] { PickupOnCollide = true; });
  if (AutoDestroy) {
    // The end time is kept beside the timer so that AutoDestroyLeft can tell a late joiner how
    // much is left.
    destroyAt_ = world().time().timeAsDouble + DestroyIn;
    Invoke("AutoDestroy", DestroyIn, [this] { world().Destroy(&gameObject()); });
  }
}

float kz_GunPickUp::AutoDestroyLeft() const {
  if (crateItem_ || !AutoDestroy) return -1;
  // Before Start has armed the timer the whole DestroyIn is still ahead. Afterwards the rest is
  // clamped at 0, because a negative answer means "does not destroy itself": with the end at 40
  // and the clock at 28.5 it answers 11.5.
  if (destroyAt_ < 0) return DestroyIn;
  return std::max(0.0f, static_cast<float>(destroyAt_ - world().time().timeAsDouble));
}

void kz_GunPickUp::MakeCrateItem() {
  // A repeated call must stop here, or it would go on to destroy whatever child is first by then.
  if (crateItem_) return;
  crateItem_ = true;
  // Needed for a gun that was loose long enough for its Start to run; its destroy timer would
  // otherwise still fire inside the crate.
  CancelInvoke();
  destroyAt_ = -1;
  for (Collider* c : gameObject().GetComponents<Collider>()) world().Destroy(c);
  if (transform().childCount() > 0) world().Destroy(&transform().GetChild(0)->gameObject());
  if (Rigidbody* rb = GetComponent<Rigidbody>()) world().Destroy(rb);
}

std::string kz_GunPickUp::PromptText() const {
  return ToUpper(
      FormatText(Equiped ? kz_GameTexts::PickUpWeaponEquipped : kz_GameTexts::PickUpWeapon, CacheGun().Name));
}

void kz_GunPickUp::SetFocus(bool focus) {
  // Focus is recorded even without a manager in the scene; only the prompt is left out then.
  isFocus = focus;
  kz_GunPickUpManager* m = world().Instance<kz_GunPickUpManager>();
  if (!m) return;
  if (focus)
    m->ShowPrompt(PromptText());
  else
    m->HidePrompt();
}

void kz_GunPickUp::Pickup() {
  // Remains set once the call is sent, and LootState also leaves such a pick-up out of the
  // picture.
  if (SentPickup) return;
  kz_GunPickUpManager* m = world().Instance<kz_GunPickUpManager>();
  if (!m) {
    log().Error(kNoManagerText);
    return;
  }
  // Set until the object is gone: a second tap while the call travels takes nothing more.
  SentPickup = true;
  m->SendPickUp(UniqueName(), GunID, Info);
  m->HidePrompt();
}

void kz_GunPickUp::Update() {
  // Equiped is set for knives alone, so a player who already carries this knife sees the other
  // prompt and cannot take it again.
  if (!Into || Equiped || crateItem_) return;
  if (!world().input().GetKeyDown(Key::E)) return;
  kz_GunPickUpManager* m = world().Instance<kz_GunPickUpManager>();
  // Triggers can overlap, and each pick-up the player stands in sees the same key press. In
  // Trigger mode only the one entered last responds; in Raycast mode the one that has focus.
  bool chosen = m_DetectMode == DetectMode::Trigger ? (m && m->LastTrigger.get() == this) : isFocus;
  if (chosen) Pickup();
}

void kz_GunPickUp::OnTriggerEnter(Collider& other) {
  if (crateItem_ || !PickupOnCollide) return;
  GameObject* player = LocalPlayerOf(other);
  if (!player) return;
  kz_GameManager* gm = kz_GameManager::Instance();
  if (gm && gm->GameMatchState == MatchState::Waiting) return;
  kz_GunPickUpManager* m = world().Instance<kz_GunPickUpManager>();
  if (m) m->LastTrigger = this;
  Into = true;
  // The answer is taken at the moment of entering and is not refreshed while the player stays
  // inside.
  if (CacheGun().Type == GunType::Knife)
    if (kz_GunManager* guns = player->GetComponent<kz_GunManager>()) Equiped = guns->Carries(GunID);
  if (m_DetectMode == DetectMode::Trigger) {
    SetFocus(true);
  } else if (kz_CameraRay* ray = LocalCameraRay(other)) {
    // In Raycast mode entering only switches the camera ray on for this pick-up's id; focus has to
    // come through SetFocus.
    ray->SetActiver(true, uniqueLocal);
  }
}

void kz_GunPickUp::OnTriggerExit(Collider& other) {
  // An entry that was ignored, for example during the no-pickup delay, left Into false, so its
  // exit must not switch off a ray that was never switched on.
  if (!Into || !LocalPlayerOf(other)) return;
  Into = false;
  if (isFocus) SetFocus(false);
  if (m_DetectMode == DetectMode::Raycast)
    if (kz_CameraRay* ray = LocalCameraRay(other)) ray->SetActiver(false, uniqueLocal);
}

void kz_GunPickUp::OnDestroy() {
  auto& names = world().Statics<PickUpNames>().byName;
  // Restore may already have registered a replacement under the same name when this runs; the
  // ownership check keeps that newer entry alive.
  if (auto it = names.find(gameObject().name()); it != names.end() && it->second.get() == this)
    names.erase(it);
  if (isFocus) SetFocus(false);
  // There is no exit event with a collider to work from here, so the ray is reached through the
  // game manager's local player.
  if (Into && m_DetectMode == DetectMode::Raycast)
    if (kz_GameManager* gm = kz_GameManager::Instance(); gm && gm->LocalPlayer)
      if (kz_CameraRay* ray = gm->LocalPlayer->GetComponentInChildren<kz_CameraRay>(true))
        ray->SetActiver(false, uniqueLocal);
}

// ---------------------------------------------------------------------------------------------
// kz_GunPickUpManager

kz_GunPickUp* kz_GunPickUpManager::FindPickUp(const std::string& name) const {
  auto& names = world().Statics<PickUpNames>().byName;
  auto it = names.find(name);
  // Treating a pending destruction as absent is what makes the second of two takes find nothing,
  // even when both arrive in the same frame.
  if (it == names.end() || IsGone(it->second)) return nullptr;
  return it->second.get();
}

void kz_GunPickUpManager::Awake() {
  world().SetInstance(this);
  if (!m_NetworkView) m_NetworkView = GetComponent<NetworkView>();
  if (!m_NetworkView) {
    log().Error("The pick-up manager has no network view: drops and pick-ups reach no other client");
    return;
  }
  // These names must match the strings handed to Send and RPC, as calls are routed by them.
  m_NetworkView->RegisterRpc("TrowGunRPC", this, &kz_GunPickUpManager::TrowGunRPC);
  m_NetworkView->RegisterRpc("TrowGunInInventory", this, &kz_GunPickUpManager::TrowGunInInventory);
  m_NetworkView->RegisterRpc("PickUp", this, &kz_GunPickUpManager::PickUp);
  m_NetworkView->RegisterRpc("SyncLoot", this, &kz_GunPickUpManager::SyncLoot);
  // Entering a room where others play already: the master's picture of the loot is on its way.
  if (NetworkService* n = NetworkService::Of(world()); n && n->InRoom() && !n->IsMasterClient())
    awaitingPicture_ = n->PlayerList().size() > 1;
  HidePrompt();
}

void kz_GunPickUpManager::OnEnable() {
  if (NetworkService* n = NetworkService::Of(world())) n->AddCallbackTarget(this);
}

void kz_GunPickUpManager::OnDisable() {
  if (NetworkService* n = NetworkService::Of(world())) n->RemoveCallbackTarget(this);
}

void kz_GunPickUpManager::ShowPrompt(const std::string& text) {
  if (!Prompt) return;
  Prompt->setText(text);
  Prompt->gameObject().SetActive(true);
}

void kz_GunPickUpManager::HidePrompt() {
  if (Prompt) Prompt->gameObject().SetActive(false);
}

std::string kz_GunPickUpManager::DropPrefix() {
  NetworkService* n = NetworkService::Of(world());
  // Handlers put the template name in front: template "Rifle(Clone)" with prefix "Nick4821" gives
  // "RifleNick4821". Without a network service the prefix is the number alone.
  return (n ? n->NickName() : std::string()) + std::to_string(world().random().Range(0, 9999));
}

void kz_GunPickUpManager::Send(std::string_view method, NetValues args) {
  NetworkService* n = NetworkService::Of(world());
  if (m_NetworkView && n && n->InRoom()) {
    // Through the relay to everyone, the sender too: every client applies drops and takes in one order.
    m_NetworkView->SendRpc(method, Rpc::AllViaServer(), std::move(args));
    return;
  }
  if (!m_NetworkView) return;
  // Outside a room the same handler is run directly with a local sender. Without a service the
  // sender stays empty, which PickUp treats as local as well.
  NetMessageInfo local;
  if (n) local.sender = n->LocalPlayer();
  local.view = m_NetworkView;
  m_NetworkView->Deliver(method, args, local);
}

void kz_GunPickUpManager::TrownGun(int32_t gunID, const Vector3& point, std::array<int32_t, 2> ammo,
                                   bool autoDestroy) {
  // The record's layout is clips, bullets, then the dropper's view id; both drop handlers refuse a
  // record that does not have exactly these three entries.
  std::vector<int32_t> record{ammo[0], ammo[1], kz_GameManager::shared(world()).LocalPlayerViewID};
  Send("TrowGunRPC", NetArgs(gunID, point, DropPrefix(), record, autoDestroy));
}

void kz_GunPickUpManager::TrownAllGunsInInventory(int32_t gunID, const Vector3& point,
                                                  std::array<int32_t, 2> ammo, bool keepCrate, int32_t slot) {
  std::vector<int32_t> record{ammo[0], ammo[1], kz_GameManager::shared(world()).LocalPlayerViewID};
  Send("TrowGunInInventory", NetArgs(gunID, point, DropPrefix(), record, keepCrate, slot));
}

void kz_GunPickUpManager::SendPickUp(const std::string& name, int32_t gunID, const m_Info& info) {
  Send("PickUp", NetArgs(name, gunID, std::vector<int32_t>{info.Clips, info.Bullets}));
}

void kz_GunPickUpManager::TakeForBot(kz_GunPickUp& pickUp) {
  pickUp.SentPickup = true;
  // Noted before sending, because outside a room the PickUp handler may run within SendPickUp and
  // must already find the name, or the player would get the bot's gun.
  botTakes_.push_back(pickUp.UniqueName());
  SendPickUp(pickUp.UniqueName(), pickUp.GunID, pickUp.Info);
}

kz_GunPickUp* kz_GunPickUpManager::CreatePickUp(int32_t gunID, const Vector3& point,
                                                const Quaternion& rotation, const std::string& name,
                                                const std::vector<int32_t>& ammo) {
  const kz_GunInfo& gun = kz_GameData::Of(world()).GetWeapon(gunID);
  if (gun.PickUpPrefab.empty()) {
    log().Error(FormatText("The weapon: '{0}' not have a pick up prefab in Gun info", gun.Name));
    return nullptr;
  }
  GameObject* go = world().Instantiate(gun.PickUpPrefab, point, rotation, &transform());
  kz_GunPickUp* p = go ? go->GetComponent<kz_GunPickUp>() : nullptr;
  if (!p) {
    log().Error("The pick-up template " + gun.PickUpPrefab + " has no kz_GunPickUp");
    // A template lacking the component has already produced an object, which would stay in the
    // scene without a name or an owner.
    if (go) world().Destroy(go);
    return nullptr;
  }
  p->GunID = gunID;
  // A record that is too short gives 0 for the missing counts.
  p->Info.Clips = ammo.size() > 0 ? ammo[0] : 0;
  p->Info.Bullets = ammo.size() > 1 ? ammo[1] : 0;
  p->SetUniqueName(name);
  return p;
}

void kz_GunPickUpManager::IgnoreDropper(kz_GunPickUp& pickUp, int32_t viewID) {
  NetworkService* n = NetworkService::Of(world());
  // View id 0 means no dropper, and a dropper who has left yields no view; either way the gun
  // simply keeps its normal collisions.
  NetworkView* dropper = n && viewID != 0 ? n->GetView(viewID) : nullptr;
  if (!dropper) return;
  // Covers every pair of colliders on both hierarchies, so the new gun does not bump into the
  // player it appears in front of.
  for (Collider* mine : pickUp.gameObject().GetComponentsInChildren<Collider>(true))
    for (Collider* theirs : dropper->gameObject().GetComponentsInChildren<Collider>(true))
      world().physics().IgnoreCollision(*mine, *theirs);
}

bool kz_GunPickUpManager::InRange(const char* call, int32_t gunID, const std::vector<int32_t>& ammo,
                                  int32_t slot, const NetMessageInfo& info) const {
  // Valid ids run from 0 to one below the catalogue size, so 12 guns allow 0 to 11. Short
  // ammunition lists pass here; the drop handlers check the length themselves. Calls without a
  // slot pass 0.
  const int32_t guns = static_cast<int32_t>(kz_GameData::Of(world()).AllWeapons.size());
  std::string what;
  if (gunID < 0 || gunID >= guns)
    what = "gun " + std::to_string(gunID) + " is not in the catalogue";
  else if ((ammo.size() > 0 && ammo[0] < 0) || (ammo.size() > 1 && ammo[1] < 0))
    what = "ammunition counts are never negative";
  else if (slot < 0)
    what = "slot " + std::to_string(slot) + " is not a slot";
  if (what.empty()) return true;
  log().Warning(std::string("A \"") + call + "\" from " + info.sender.NickName() + " was dropped: " + what);
  return false;
}

void kz_GunPickUpManager::TrowGunRPC(int32_t gunID, Vector3 point, std::string prefix,
                                     std::vector<int32_t> ammo, bool autoDestroy,
                                     const NetMessageInfo& info) {
  if (ammo.size() != 3) {
    log().Warning("A dropped gun without its ammunition record was ignored");
    return;
  }
  // Has to come before GetWeapon, since the id arrives from another client and picks a catalogue
  // entry.
  if (!InRange("TrowGunRPC", gunID, ammo, 0, info)) return;
  const kz_GunInfo& gun = kz_GameData::Of(world()).GetWeapon(gunID);
  std::string name = WithoutClone(gun.PickUpPrefab) + prefix;
  kz_GunPickUp* p = CreatePickUp(gunID, point, math::Identity(), name, ammo);
  if (!p) return;
  IgnoreDropper(*p, ammo[2]);
  NetworkService* n = NetworkService::Of(world());
  // Thrown along the dropper's facing direction; if that view is gone, the gun just falls where it
  // was created.
  if (NetworkView* dropper = n ? n->GetView(ammo[2]) : nullptr)
    if (Rigidbody* rb = p->GetComponent<Rigidbody>())
      rb->AddForce(dropper->transform().forward() * ForceImpulse, ForceMode::Impulse);
  // Replaces the template's value for the pick-up's Start, which decides from it whether to arm
  // the destroy timer.
  p->AutoDestroy = autoDestroy;
  // A gun swapped out of the hand lands in the crate opened last, when it has a free slot.
  if (InventoryManager* inv = world().Instance<InventoryManager>(); inv && inv->OpenedInventory) {
    PlayerInventory& crate = *inv->OpenedInventory;
    int slot = crate.FirstFreeSlot();
    // With a negative slot the crate is full and the gun stays loose.
    if (slot >= 0) crate.Store(*p, slot);
  }
}

void kz_GunPickUpManager::TrowGunInInventory(int32_t gunID, Vector3 point, std::string prefix,
                                             std::vector<int32_t> ammo, bool keepCrate, int32_t slot,
                                             const NetMessageInfo& info) {
  if (!InRange("TrowGunInInventory", gunID, ammo, slot, info)) return;
  // The lambda copies all its arguments, the message info included, because it may run in a later
  // Update when this call's own values no longer exist.
  Remember(info, [=, this] { TrowGunInInventory(gunID, point, prefix, ammo, keepCrate, slot, info); });
  if (ammo.size() != 3) {
    log().Warning("A dropped gun without its ammunition record was ignored");
    return;
  }
  const kz_GunInfo& gun = kz_GameData::Of(world()).GetWeapon(gunID);
  kz_GunPickUp* p =
      CreatePickUp(gunID, point, math::Identity(), WithoutClone(gun.PickUpPrefab) + prefix, ammo);
  if (!p) return;
  IgnoreDropper(*p, ammo[2]);
  InventoryManager* inv = world().Instance<InventoryManager>();
  if (!inv) return;  // no crates in this map: the gun stays a loose pick-up
  p->MakeCrateItem();
  // The first gun makes the crate; the others join the crate made at the same point. A drop that
  // lost its first gun gets a crate of its own rather than joining another player's.
  PlayerInventory* crate = inv->CreatedInventory.get();
  // Positions are compared with a tolerance of 0.001 instead of exactly. A drop without keepCrate
  // starts a new crate even at the same point.
  if (!keepCrate || !crate || math::Distance(crate->transform().position(), point) > 1e-3f)
    crate = inv->CreateCrateInventory(point);
  // By now the gun has lost its colliders and timers, so one that found no slot could be neither
  // taken nor cleaned up by itself; it is destroyed instead.
  if (!crate || !crate->Store(*p, slot)) world().Destroy(&p->gameObject());
}

void kz_GunPickUpManager::PickUp(std::string name, int32_t gunID, std::vector<int32_t> ammo,
                                 const NetMessageInfo& info) {
  if (!InRange("PickUp", gunID, ammo, 0, info)) return;
  Remember(info, [=, this] { PickUp(name, gunID, ammo, info); });
  bool forBot = replaying_;  // a take replayed on a late joiner's picture brings no gun again
  // Only takes sent from here can use up a noted bot name; another player's take of the same gun
  // leaves the list alone.
  if (info.sender.IsLocal() || !info.sender)
    if (auto it = std::find(botTakes_.begin(), botTakes_.end(), name); it != botTakes_.end()) {
      botTakes_.erase(it);
      forBot = true;
    }
  kz_GunPickUp* p = FindPickUp(name);
  if (!p) {
    log().Error(kNoGunText);
    return;
  }
  // Every client runs this handler, but only the taker's own raises the event that hands over the
  // gun, with the ammunition counts carried by the call.
  if ((info.sender.IsLocal() || !info.sender) && !forBot) {
    GunPickUpData data;
    data.ID = gunID;
    data.ItemObject = &p->gameObject();
    data.Clips = ammo.size() > 0 ? ammo[0] : 0;
    data.Bullets = ammo.size() > 1 ? ammo[1] : 0;
    kz_EventHandler::Of(world()).PickUpGunEvent(data);
  }
  // Replayed takes were already announced, or failed to find their gun, when they first arrived,
  // so only the object is removed for them.
  if (!replaying_) {
    LootTaken taken;
    taken.Taker = info.sender ? info.sender.NickName() : std::string();
    taken.byBot = forBot;
    taken.GunID = gunID;
    taken.At = p->transform().position();
    kz_EventHandler::Of(world()).LootTakenEvent(taken);
  }
  if (LastTrigger.get() == p) HidePrompt();
  world().Destroy(&p->gameObject());
}

// ---------------------------------------------------------------------------------------------
// A late joiner's picture of the loot

void kz_GunPickUpManager::Remember(const NetMessageInfo& info, std::function<void()> again) {
  // A replayed call comes through here again and must not be queued a second time.
  if (replaying_) return;
  lastCallAt_ = std::max(lastCallAt_, info.sentServerTime);
  constexpr size_t kMostEarlyCalls = 512;
  // The limit bounds only what is kept for replaying; calls beyond it are still applied as they
  // arrive.
  if (awaitingPicture_ && early_.size() < kMostEarlyCalls)
    early_.push_back({info.sentServerTime, std::move(again)});
}

void kz_GunPickUpManager::OnPlayerEnteredRoom(const NetPlayer& player) {
  NetworkService* n = NetworkService::Of(world());
  // Only the master answers, so the newcomer gets one picture and not one from each client.
  if (!n || !n->IsMasterClient() || !m_NetworkView) return;
  m_NetworkView->RPC("SyncLoot", Rpc::To(player), LootState());
}

NetTable kz_GunPickUpManager::LootState() const {
  LootPicture picture;
  for (kz_GunPickUp* p : world().FindObjectsOfType<kz_GunPickUp>(true)) {
    // Crate items travel in their crate's slots, and a pick-up already being taken would reappear
    // at the newcomer if it were listed.
    if (p->isCrateItem() || p->gameObject().destroyPending() || p->SentPickup) continue;
    if (!FindPickUp(p->UniqueName())) continue;  // scene decoration, not a networked pick-up
    picture.loose.push_back(ItemOf(*p, true));
  }
  // Tells the receiver which calls the picture already contains, so that it replays only later
  // ones.
  picture.lastCallAt = lastCallAt_;
  if (InventoryManager* inv = world().Instance<InventoryManager>()) {
    picture.deathDrops = CratesOf(inv->PlayerInventories);
    picture.crates = CratesOf(inv->Crates);
    if (PlayerInventory* open = inv->OpenedInventory.get()) {
      // The open crate is sent as its list kind and index, since a reference means nothing on
      // another client.
      picture.openKind = static_cast<int32_t>(open->m_InventoryType);
      picture.openIndex = inv->IndexOf(*open);
    }
  }
  // Deliveries in the air: their crates join the lists when they land, on the late joiner too.
  for (kz_DropDelivery* d : world().FindObjectsOfType<kz_DropDelivery>()) {
    if (d->KitID < 0 || !d->delivering() || d->gameObject().destroyPending()) continue;
    picture.flights.push_back({d->KitID, d->calledAt(), d->SecondsToLanding()});
  }
  return EncodeLootPicture(picture);
}

void kz_GunPickUpManager::SyncLoot(NetTable state, const NetMessageInfo& info) {
  // Applying a picture deletes loose pick-ups it does not list, so it is accepted from the master
  // alone, and not from this client itself.
  if (!info.sender.IsMasterClient() || info.sender.IsLocal()) {
    log().Warning("A loot picture from " + info.sender.NickName() +
                  ", who is not the master client, was dropped");
    return;
  }
  // Applied after this frame's crates have started and registered.
  pendingState_ = std::move(state);
  statePending_ = true;
  pictureSentAt_ = info.sentServerTime;
}

void kz_GunPickUpManager::Update() {
  if (!statePending_) return;
  statePending_ = false;
  LootPicture picture;
  double seen = 0;
  if (ReadLootState(pendingState_, picture)) {
    ApplyLootPicture(picture);
    seen = picture.lastCallAt;
  }
  pendingState_.Clear();
  // Calls that reached this client before the picture but the master after it are applied again.
  std::vector<EarlyCall> early = std::move(early_);
  early_.clear();
  awaitingPicture_ = false;
  replaying_ = true;
  for (EarlyCall& c : early)
    if (c.at > seen) c.again();
  replaying_ = false;
}

kz_GunPickUp* kz_GunPickUpManager::Restore(const LootItem& item, PlayerInventory* crate, size_t slot) {
  if (item.name.empty()) return nullptr;
  Vector3 at = crate ? crate->transform().position() : item.at;
  // The old copy is only marked here; CreatePickUp then registers the new one under the same name,
  // and the old one's OnDestroy leaves that entry alone.
  if (kz_GunPickUp* old = FindPickUp(item.name)) world().Destroy(&old->gameObject());
  kz_GunPickUp* p = CreatePickUp(item.gun, at, math::Identity(), item.name, {item.clips, item.bullets});
  if (!p) return nullptr;
  if (crate) {
    p->MakeCrateItem();
    crate->Store(*p, static_cast<int>(slot));
  } else {
    // A negative lifetime means the master's copy does not expire. Otherwise the timer starts with
    // the seconds that were left, not with the template's full DestroyIn.
    p->AutoDestroy = item.destroyIn >= 0;
    if (item.destroyIn >= 0) p->DestroyIn = item.destroyIn;
  }
  return p;
}

bool kz_GunPickUpManager::ReadLootState(const NetTable& state, LootPicture& picture) {
  std::string error;
  if (DecodeLootPicture(state, picture, error)) return true;
  log().Warning("A loot picture that cannot be read was dropped: " + error);
  return false;
}

bool kz_GunPickUpManager::ApplyLootState(const NetTable& state) {
  LootPicture picture;
  return ReadLootState(state, picture) && ApplyLootPicture(picture);
}

bool kz_GunPickUpManager::ApplyLootPicture(const LootPicture& picture) {
  InventoryManager* inv = world().Instance<InventoryManager>();
  auto syncCrate = [&](PlayerInventory& crate, const LootCrate& want) {
    crate.IsOpen = want.open;
    for (size_t s = 0; s < crate.InventoryWeapons.size(); ++s) {
      Ref<kz_GunPickUp>& have = crate.InventoryWeapons[s];
      // Slots the picture does not mention are treated as empty. Slots beyond the local crate's
      // own count are not looked at.
      const LootItem* item = s < want.slots.size() && !want.slots[s].name.empty() ? &want.slots[s] : nullptr;
      // The same gun in the same slot keeps its object and only takes over the counts; anything
      // else is destroyed and rebuilt from the picture.
      if (item && !IsGone(have) && have->UniqueName() == item->name) {
        have->Info.Clips = item->clips;
        have->Info.Bullets = item->bullets;
        continue;
      }
      if (!IsGone(have)) world().Destroy(&have->gameObject());
      have.reset();
      if (item) Restore(*item, &crate, s);
    }
  };
  auto syncList = [&](InventoryType kind, const std::vector<LootCrate>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      const LootCrate& want = list[i];
      PlayerInventory* crate = inv->At(kind, static_cast<int>(i));
      // A missing death-drop crate can be made anywhere from its position alone; crates of the
      // other kind also need their template.
      if (!crate && kind == InventoryType::DeathDrop) {
        crate = inv->CreateCrateInventory(want.at);
      } else if (!crate) {
        // Only what the map's drops deliver: a name from the wire never picks any other template.
        GameObject* go = DeliverableCrate(world(), want.fromTemplate)
                             ? world().Instantiate(want.fromTemplate, want.at, math::Identity())
                             : nullptr;
        crate = go ? go->GetComponent<PlayerInventory>() : nullptr;
        if (crate) {
          // Kept so that this client can describe the crate in its own pictures if it becomes
          // master later.
          crate->SourceTemplate = want.fromTemplate;
          inv->AddCrate(*crate);
        }
      }
      if (!crate) {
        log().Warning("The loot picture names crate " + SlotKey(static_cast<int>(i)) +
                      " that this client cannot make");
        // Stops the whole list, because later crates are found by index and would end up one
        // position too early.
        return;
      }
      syncCrate(*crate, want);
    }
  };
  if (inv) {
    syncList(InventoryType::DeathDrop, picture.deathDrops);
    syncList(InventoryType::Crate, picture.crates);
    if (picture.openKind >= 0) {
      inv->OpenedInventory = inv->At(static_cast<InventoryType>(picture.openKind), picture.openIndex);
      // Read back from the crate that was found; if the index names none, no crate is open and
      // OpenIndex stays as it was.
      if (inv->OpenedInventory) inv->OpenIndex = inv->IndexOf(*inv->OpenedInventory);
    }
  }
  // Deliveries in the air, each landing when the master's does (less the picture's time on the way).
  NetworkService* n = NetworkService::Of(world());
  // A landing 8 seconds away in a picture sent 0.3 seconds ago is started with 7.7. Without a
  // network service or a recorded send time the age is 0.
  const float age =
      n && pictureSentAt_ > 0 ? static_cast<float>(std::max(0.0, n->Time() - pictureSentAt_)) : 0.0f;
  pictureSentAt_ = 0;
  if (kz_DropDispacher* drops = world().FindObjectOfType<kz_DropDispacher>())
    for (const LootFlight& f : picture.flights)
      drops->StartDelivery(f.at, f.kit, std::max(0.0f, f.landIn - age));
  // Loose pick-ups: the ones the master has, and no others.
  std::unordered_map<std::string, const LootItem*> wanted;
  // The pointers refer to items inside the picture, which outlives this function's use of them.
  for (const LootItem& item : picture.loose) wanted[item.name] = &item;
  for (kz_GunPickUp* p : world().FindObjectsOfType<kz_GunPickUp>(true)) {
    // Pick-ups that are not in the name table are scene decoration and must survive the cleanup
    // below.
    if (p->isCrateItem() || !FindPickUp(p->UniqueName())) continue;
    if (auto it = wanted.find(p->UniqueName()); it != wanted.end()) {
      // Matches are struck off, so what remains after the loop is exactly what this client lacks.
      // A matching pick-up keeps its own ammunition and timer.
      wanted.erase(it);
      continue;
    }
    world().Destroy(&p->gameObject());
  }
  for (auto& [name, item] : wanted) Restore(*item, nullptr, 0);
  return true;
}

}  // namespace vekt
