/*
 * Lets the local player open a crate by looking at it, shows its guns in a menu and tells the
 * other clients which crate is open. Trigger events switch the player's ray on and off; while it
 * is on, it casts at a set frame interval and asks the manager to open the crate it meets. The
 * manager marks the crate, sends its list position to the others and fills the menu, whose buttons
 * pick up the guns. Remote calls set the same mark without showing a menu. Manager and menu enter
 * themselves in the World in Awake, which the lookups here depend on.
 */
#include "game/loot/inventory.h"

#include <algorithm>

#include "game/match/game_data.h"
#include "platform/physics.h"

namespace vekt {

namespace {
// The names here and in CloseCall must match the ones InventoryManager::Awake registers, or a sent
// call finds no handler on the other clients.
const char* OpenCall(InventoryType kind) {
  return kind == InventoryType::DeathDrop ? "OpenPlayerInventory" : "OpenCrateInventory";
}
const char* CloseCall(InventoryType kind) {
  return kind == InventoryType::DeathDrop ? "ClosePlayerInventory" : "CloseCrateInventory";
}
bool InRoom(World& world) {
  NetworkService* n = NetworkService::Of(world);
  return n && n->InRoom();
}
}  // namespace

// A network view owned by someone else rules out remote players, while a collider without a view
// passes as local. The search starts at the root, so the ray may sit on another branch than the
// collider.
kz_CameraRay* LocalCameraRay(Collider& collider) {
  if (!collider.CompareTag("Player")) return nullptr;
  NetworkView* v = collider.GetComponentInParent<NetworkView>();
  if (v && !v->IsMine()) return nullptr;
  return collider.transform().root().gameObject().GetComponentInChildren<kz_CameraRay>(true);
}

// ---------------------------------------------------------------------------------------------
// PlayerInventory

int PlayerInventory::FirstFreeSlot() const {
  for (size_t i = 0; i < InventoryWeapons.size(); ++i)
    if (IsGone(InventoryWeapons[i])) return static_cast<int>(i);
  return -1;
}

bool PlayerInventory::Store(kz_GunPickUp& pickUp, int slot) {
  // The -1 that FirstFreeSlot returns for a full crate is refused here too, before the pick-up is
  // changed.
  if (slot < 0 || slot >= static_cast<int>(InventoryWeapons.size())) {
    log().Error("The crate " + name() + " has no slot " + std::to_string(slot) + ": its template holds " +
                std::to_string(InventoryWeapons.size()));
    return false;
  }
  pickUp.MakeCrateItem();
  pickUp.transform().SetParent(&transform(), true);
  InventoryWeapons[static_cast<size_t>(slot)] = &pickUp;
  return true;
}

void PlayerInventory::Awake() {
  // What the template put in the slots is crate contents, not loose pick-ups.
  for (Ref<kz_GunPickUp>& p : InventoryWeapons)
    if (p) p->MakeCrateItem();
}

void PlayerInventory::Start() {
  uniqueLocal = static_cast<uint8_t>(world().random().Range(0, 9998) & 0xFF);
  InventoryManager* m = world().Instance<InventoryManager>();
  if (!m || registered_) return;
  registered_ = true;
  if (m_InventoryType == InventoryType::DeathDrop)
    m->AddPlayerInventory(*this);
  else
    m->AddCrate(*this);
}

void PlayerInventory::OnTriggerEnter(Collider& other) {
  if (kz_CameraRay* ray = LocalCameraRay(other)) ray->SetActiver(true, uniqueLocal);
}

void PlayerInventory::OnTriggerExit(Collider& other) {
  kz_CameraRay* ray = LocalCameraRay(other);
  if (!ray || !ray->isActiveAndEnabled()) return;
  ray->SetActiver(false, uniqueLocal);
  // The ray may have just lost its last identifier, after which Update casts no more, so the crate
  // has to be closed here instead of by Check.
  if (InventoryManager* m = world().Instance<InventoryManager>()) m->CloseInventory();
  if (InventoryMenu* menu = world().Instance<InventoryMenu>()) menu->CloseMenu();
}

// ---------------------------------------------------------------------------------------------
// InventoryMenu

InventoryMenu* InventoryMenu::Instance() {
  return CurrentInstance<InventoryMenu>();
}

void InventoryMenu::Awake() {
  world().SetInstance(this);
  if (WeponName.empty())
    for (const Ref<Button>& b : WeponButtons) {
      // A button without a child still adds a null entry, so that index i means the same slot in
      // WeponName and WeponButtons.
      Transform* child = b && b->transform().childCount() > 0 ? b->transform().GetChild(0) : nullptr;
      WeponName.emplace_back(child ? child->gameObject().GetComponent<Text>() : nullptr);
    }
  if (InventoryRoot) InventoryRoot->SetActive(false);
}

bool InventoryMenu::isOpen() const {
  return InventoryRoot && InventoryRoot->activeSelf();
}

void InventoryMenu::OpenMenu(PlayerInventory& CrateInfo) {
  if (InventoryRoot) InventoryRoot->SetActive(true);
  const kz_GameData& data = kz_GameData::Of(world());
  for (size_t i = 0; i < CrateInfo.InventoryWeapons.size() && i < WeponButtons.size(); ++i) {
    Ref<kz_GunPickUp> pickUp = CrateInfo.InventoryWeapons[i];
    if (IsGone(pickUp) || pickUp->GunID == kHiddenGunID) continue;
    Ref<Button> button = WeponButtons[i];
    if (!button) continue;
    int index = static_cast<int>(i);
    // The listener of an earlier opening must go first, or one press would also pick up the gun of
    // the crate shown before.
    button->onClick.RemoveAllListeners();
    // The listener outlives this call, so it holds references and tests each before use: the
    // pick-up or the menu may be gone when the button is pressed.
    button->onClick.AddListener([self = Ref<InventoryMenu>(this), pickUp, button, index] {
      if (pickUp) pickUp->Pickup();
      if (self) self->SetButtonEmpty(index);
      if (button) button->onClick.RemoveAllListeners();  // a button fires once per opening
    });
    const kz_GunInfo& gun = data.GetWeapon(pickUp->GunID);
    if (i < WeaponImage.size() && WeaponImage[i]) WeaponImage[i]->sprite = gun.GunIcon;
    if (i < WeponName.size() && WeponName[i]) WeponName[i]->setText(gun.Name);
  }
  // SetButtonEmpty switches the image off when it writes kEmpty, so images come back on here only
  // for slots that read something else.
  for (size_t i = 0; i < WeponName.size() && i < WeaponImage.size(); ++i)
    if (WeponName[i] && WeaponImage[i] && WeponName[i]->text() != kEmpty) WeaponImage[i]->setEnabled(true);
}

void InventoryMenu::CloseMenu() {
  if (InventoryRoot) InventoryRoot->SetActive(false);
}

void InventoryMenu::SetButtonEmpty(int index) {
  if (index < 0) return;
  size_t i = static_cast<size_t>(index);
  if (i < WeaponImage.size() && WeaponImage[i]) WeaponImage[i]->setEnabled(false);
  if (i < WeponName.size() && WeponName[i]) WeponName[i]->setText(kEmpty);
}

// ---------------------------------------------------------------------------------------------
// InventoryManager

InventoryManager* InventoryManager::Instance() {
  return CurrentInstance<InventoryManager>();
}

void InventoryManager::Awake() {
  world().SetInstance(this);
  if (!m_NetworkView) m_NetworkView = GetComponent<NetworkView>();
  if (!m_NetworkView) {
    log().Error("The inventory manager has no network view: opened crates reach no other client");
    return;
  }
  m_NetworkView->RegisterRpc("OpenPlayerInventory", this, &InventoryManager::OpenPlayerInventory);
  m_NetworkView->RegisterRpc("OpenCrateInventory", this, &InventoryManager::OpenCrateInventory);
  m_NetworkView->RegisterRpc("ClosePlayerInventory", this, &InventoryManager::ClosePlayerInventory);
  m_NetworkView->RegisterRpc("CloseCrateInventory", this, &InventoryManager::CloseCrateInventory);
}

void InventoryManager::Start() {
  if (!inventoryMenu) inventoryMenu = world().Instance<InventoryMenu>();
}

namespace {
void Append(std::vector<Ref<PlayerInventory>>& list, PlayerInventory& crate) {
  // A crate is listed once: a second entry would shift the positions of later crates on clients
  // that saw the two registrations in other frames.
  for (const Ref<PlayerInventory>& c : list)
    if (c.get() == &crate) return;
  list.emplace_back(&crate);
}
}  // namespace

void InventoryManager::AddCrate(PlayerInventory& crate) {
  // Append gives no result, so an unchanged size tells that the crate was already listed; its
  // items then keep their names.
  size_t before = Crates.size();
  Append(Crates, crate);
  // From here on, before is the new crate's position: for the fourth crate it is 3, and the gun in
  // slot 1 is named "Crate3.1".
  if (Crates.size() == before) return;
  // The crate's own items are named by its list position, the same on every client.
  for (size_t s = 0; s < crate.InventoryWeapons.size(); ++s)
    if (!IsGone(crate.InventoryWeapons[s]))
      crate.InventoryWeapons[s]->SetUniqueName("Crate" + std::to_string(before) + "." + std::to_string(s));
}

void InventoryManager::AddPlayerInventory(PlayerInventory& crate) {
  Append(PlayerInventories, crate);
}

void InventoryManager::RemoveCrate(PlayerInventory& crate) {
  std::erase_if(Crates, [&](const Ref<PlayerInventory>& c) { return c.get() == &crate; });
}

void InventoryManager::RemovePlayerInventory(PlayerInventory& crate) {
  std::erase_if(PlayerInventories, [&](const Ref<PlayerInventory>& c) { return c.get() == &crate; });
}

// The crate's type picks the list, so it must be settled before the crate is registered: a
// DeathDrop crate listed among Crates would not be found.
int32_t InventoryManager::IndexOf(const PlayerInventory& crate) const {
  const auto& list = crate.m_InventoryType == InventoryType::DeathDrop ? PlayerInventories : Crates;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == &crate) return static_cast<int32_t>(i);
  return -1;
}

PlayerInventory* InventoryManager::At(InventoryType kind, int32_t index) const {
  const auto& list = kind == InventoryType::DeathDrop ? PlayerInventories : Crates;
  if (index < 0 || index >= static_cast<int32_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(index)].get();
}

void InventoryManager::OpenInventory(PlayerInventory& CrateInfo) {
  int32_t index = IndexOf(CrateInfo);
  // An unlisted crate has no position to send, so nothing is marked or announced for it, yet its
  // menu still opens below.
  if (index >= 0) {
    OpenIndex = index;
    OpenedInventory = &CrateInfo;
    CrateInfo.IsOpen = true;
    openedHere_ = &CrateInfo;
    if (m_NetworkView && InRoom(world()))
      m_NetworkView->RPC(OpenCall(CrateInfo.m_InventoryType), Rpc::Others(), index);
  }
  InventoryMenu* menu = inventoryMenu ? inventoryMenu.get() : world().Instance<InventoryMenu>();
  if (menu) menu->OpenMenu(CrateInfo);
}

void InventoryManager::CloseInventory() {
  PlayerInventory* crate = OpenedInventory.get();
  // Only the crate this client opened, while it is open: a look away must not close the crate
  // that another player has open.
  if (!crate || crate != openedHere_.get() || !crate->IsOpen) return;
  int32_t index = IndexOf(*crate);
  crate->IsOpen = false;
  openedHere_.reset();
  if (index >= 0 && m_NetworkView && InRoom(world()))
    m_NetworkView->RPC(CloseCall(crate->m_InventoryType), Rpc::Others(), index);
}

int32_t InventoryManager::TakeGunForBot(const Vector3& at, float reach) {
  kz_GunPickUpManager* pickUps = world().Instance<kz_GunPickUpManager>();
  if (!pickUps) return -1;
  PlayerInventory* nearest = nullptr;
  // One value serves as limit and as record. The <= below includes a crate exactly at reach and
  // gives a tie to the later one: with reach 5 and two crates at 3, the first lowers best to 3 and
  // the second replaces it.
  float best = reach;
  for (const auto* list : {&Crates, &PlayerInventories})
    for (const Ref<PlayerInventory>& c : *list) {
      if (!c) continue;
      float d = math::Distance(c->transform().position(), at);
      // Pick-ups with SentPickup set or the hidden GunID do not count, so an emptied crate cannot
      // hide a farther one that still has a gun.
      bool hasGun = false;
      for (const Ref<kz_GunPickUp>& p : c->InventoryWeapons)
        hasGun = hasGun || (!IsGone(p) && !p->SentPickup && p->GunID != InventoryMenu::kHiddenGunID);
      if (hasGun && d <= best) {
        best = d;
        nearest = c.get();
      }
    }
  if (!nearest) return -1;
  for (const Ref<kz_GunPickUp>& p : nearest->InventoryWeapons)
    if (!IsGone(p) && !p->SentPickup && p->GunID != InventoryMenu::kHiddenGunID) {
      pickUps->TakeForBot(*p);
      return p->GunID;
    }
  return -1;
}

PlayerInventory* InventoryManager::CreateCrateInventory(const Vector3& Position) {
  GameObject* go = world().Instantiate(DeadPlayerCratePrefab, Position, math::Identity());
  PlayerInventory* crate = go ? go->GetComponent<PlayerInventory>() : nullptr;
  if (!crate) {
    log().Error("The death-drop crate template \"" + DeadPlayerCratePrefab + "\" has no PlayerInventory");
    if (go) world().Destroy(go);
    return nullptr;
  }
  // The type is set before registration because IndexOf chooses the list by it. A Start that runs
  // afterwards picks the same list, where Append drops the repeat.
  crate->m_InventoryType = InventoryType::DeathDrop;
  AddPlayerInventory(*crate);
  CreatedInventory = crate;
  return crate;
}

// Records an opening made by another client. openedHere_ is left alone because this client did not
// open the crate, and no menu is shown.
void InventoryManager::Opened(InventoryType kind, int32_t index, const NetMessageInfo& info) {
  PlayerInventory* crate = At(kind, index);
  if (!crate) {
    log().Warning("An opened crate at position " + std::to_string(index) + " from " + info.sender.NickName() +
                  " that this client does not have was dropped");
    return;
  }
  OpenIndex = index;
  OpenedInventory = crate;
  crate->IsOpen = true;
}

void InventoryManager::Closed(InventoryType kind, int32_t index, const NetMessageInfo& info) {
  PlayerInventory* crate = At(kind, index);
  if (!crate) {
    log().Warning("A closed crate at position " + std::to_string(index) + " from " + info.sender.NickName() +
                  " that this client does not have was dropped");
    return;
  }
  // Only the mark is cleared: OpenedInventory and OpenIndex keep naming the crate opened last.
  crate->IsOpen = false;
}

void InventoryManager::OpenPlayerInventory(int32_t Index, const NetMessageInfo& info) {
  Opened(InventoryType::DeathDrop, Index, info);
}
void InventoryManager::OpenCrateInventory(int32_t Index, const NetMessageInfo& info) {
  Opened(InventoryType::Crate, Index, info);
}
void InventoryManager::ClosePlayerInventory(int32_t Index, const NetMessageInfo& info) {
  Closed(InventoryType::DeathDrop, Index, info);
}
void InventoryManager::CloseCrateInventory(int32_t Index, const NetMessageInfo& info) {
  Closed(InventoryType::Crate, Index, info);
}

// ---------------------------------------------------------------------------------------------
// kz_CameraRay

void kz_CameraRay::Awake() {
  mask_ = kDefaultRaycastLayers;
  if (!DetectLayers.empty()) {
    // Layer names become bits: layers 0 and 8 give 1 | 256 = 257. An unknown name is skipped, and
    // when none is known the mask stays 0.
    mask_ = 0;
    for (const std::string& l : DetectLayers)
      if (int layer = world().NameToLayer(l); layer >= 0) mask_ |= 1u << layer;
  }
}

void kz_CameraRay::SetActiver(bool add, uint8_t id) {
  // ids_ works as a set, so adding a present identifier or removing an absent one changes nothing.
  // Focus goes with the last identifier because Update then stops casting and would not clear it.
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (add && it == ids_.end()) ids_.push_back(id);
  if (!add && it != ids_.end()) ids_.erase(it);
  if (!add && ids_.empty() && Focused) {
    Focused->SetFocus(false);
    Focused.reset();
  }
}

void kz_CameraRay::Update() {
  // The test for a positive CheckFrameRate also keeps the modulo below from dividing by zero. At
  // 5, casts fall on frames 0, 5, 10 and so on.
  if (ids_.empty() || CheckFrameRate <= 0) return;
  if (world().time().frameCount % CheckFrameRate != 0) return;
  Check();
}

void kz_CameraRay::Check() {
  Transform& root = transform().root();
  Collider* hit = nullptr;
  for (const RaycastHit& h : world().physics().RaycastAll(transform().position(), transform().forward(),
                                                          DistanceCheck, mask_, QueryTriggers::Ignore)) {
    // Colliders under the ray's own root are passed over, so the player's body cannot block the
    // view; the first other hit in the returned order is taken.
    if (h.collider && !h.collider->transform().IsChildOf(root)) {
      hit = h.collider;
      break;
    }
  }
  InventoryManager* manager = world().Instance<InventoryManager>();
  if (!hit) {
    if (manager) manager->CloseInventory();
    if (Focused) Focused->SetFocus(false);
    Focused.reset();
    return;
  }
  if (PlayerInventory* crate = hit->GetComponentInParent<PlayerInventory>()) {
    // IsOpen stops the crate from being opened anew at each cast, and also while another client
    // has it open.
    if (!crate->IsOpen && manager) manager->OpenInventory(*crate);
  }
  // Crate items take no focus here, since the menu's buttons pick them up. The old focus is
  // released before the new one is set, so that two pick-ups are not focused at once.
  if (kz_GunPickUp* p = hit->GetComponentInParent<kz_GunPickUp>(); p && !p->isCrateItem()) {
    if (Focused && Focused.get() != p) Focused->SetFocus(false);
    Focused = p;
    p->SetFocus(true);
  }
}

}  // namespace vekt
