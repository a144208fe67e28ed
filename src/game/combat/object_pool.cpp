#include "game/combat/object_pool.h"

#include "platform/presentation.h"

namespace vekt {

kz_ObjectPool& kz_ObjectPool::Of(World& world) {
  if (kz_ObjectPool* p = world.Instance<kz_ObjectPool>()) return *p;
  GameObject& go = world.CreateObject("ObjectPool", nullptr, false);
  kz_ObjectPool& p = go.AddComponent<kz_ObjectPool>();
  // A map without a pool of its own: impact decals fade after a while and never pile up.
  for (const char* decal : {"decal", "decalw", "decalc", "decalm", "decals", "decalwt"})
    p.Entries.push_back({decal, "", 0, 10.0f, 64});
  go.SetActive(true);
  return p;
}

void kz_ObjectPool::Awake() {
  world().SetInstance(this);
  for (const Entry& e : Entries) {
    for (int32_t i = 0; i < e.Prewarm; ++i)
      if (GameObject* go = Build(SlotFor(e.Key))) go->SetActive(false);
  }
}

kz_ObjectPool::Slot& kz_ObjectPool::SlotFor(const std::string& key) {
  for (Slot& s : slots_)
    if (s.key == key) return s;
  Slot& s = slots_.emplace_back();
  s.key = key;
  s.index = slots_.size() - 1;
  for (const Entry& e : Entries)
    if (e.Key == key) s.entry = &e;
  return s;
}

bool kz_ObjectPool::CanMake(const std::string& key) {
  Slot& slot = SlotFor(key);
  if (slot.known < 0) {
    const std::string& name = slot.entry && !slot.entry->Template.empty() ? slot.entry->Template : slot.key;
    slot.known = world().HasTemplate(name) ? 1 : 0;
  }
  return slot.known == 1;
}

GameObject* kz_ObjectPool::Build(Slot& slot) {
  const std::string& name = slot.entry && !slot.entry->Template.empty() ? slot.entry->Template : slot.key;
  if (!CanMake(slot.key)) {
    log().Error("The object pool has no template named " + name);
    return nullptr;
  }
  // Pooled objects are roots: they move often, and a root moves without its parent's inverse.
  GameObject* go = world().Instantiate(name, transform().position(), math::Identity());
  if (!go) return nullptr;
  kz_PoolMember& member = go->AddComponent<kz_PoolMember>();
  member.pool_ = this;
  member.slot_ = slot.index;
  member.index_ = slot.objects.size();
  // Awake already when the object is on (outside of a batch); else it reports when it wakes.
  slot.objects.push_back({Ref<GameObject>(go), 0, go, &go->transform(), member.awoken()});
  return go;
}

void kz_ObjectPool::Freed(size_t slot, size_t index) {
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  s.free.push_back(index);
  // Handed out again soon, often in this frame: load its entry while other work goes on.
  if (index < s.objects.size()) __builtin_prefetch(&s.objects[index]);
}

void kz_ObjectPool::Reporting(size_t slot, size_t index, bool reports) {
  if (slot < slots_.size() && index < slots_[slot].objects.size())
    slots_[slot].objects[index].reports = reports;
}

void kz_PoolMember::Awake() {
  if (kz_ObjectPool* p = pool_.get()) p->Reporting(slot_, index_, true);
}

void kz_PoolMember::OnDisable() {
  if (kz_ObjectPool* p = pool_.get()) p->Freed(slot_, index_);
}

// An object goes with all of its components: from here on its handle tells whether it lives.
void kz_PoolMember::OnDestroy() {
  if (kz_ObjectPool* p = pool_.get()) p->Reporting(slot_, index_, false);
}

GameObject* kz_ObjectPool::Instantiate(const std::string& key, const Vector3& position,
                                       const Quaternion& rotation) {
  Slot& slot = SlotFor(key);
  Slot::Pooled* use = nullptr;
  while (!use && !slot.free.empty()) {
    size_t i = slot.free.back();
    slot.free.pop_back();
    Slot::Pooled& candidate = slot.objects[i];
    if (GameObject* g = candidate.get(); g && !g->activeSelf()) use = &candidate;
  }
  size_t n = slot.objects.size();
  bool reused = false;
  if (!use && slot.entry && slot.entry->Limit > 0 && static_cast<int32_t>(n) >= slot.entry->Limit) {
    // Every object is in use: the oldest moves to the new place, staying on.
    for (size_t k = 0; k < n && !use; ++k) {
      Slot::Pooled& candidate = slot.objects[(slot.next + k) % n];
      if (candidate.get()) use = &candidate;
    }
    if (use) {
      slot.next = static_cast<size_t>(use - slot.objects.data()) + 1;
      // The next one to move, most likely: its transform loads until then (a hint; reads nothing).
      if (Transform* t = slot.objects[slot.next % n].place) t->PrepareMove();
    }
    reused = use != nullptr;
  }
  if (!use) {
    GameObject* built = Build(slot);
    if (!built) return nullptr;
    use = &slot.objects.back();
  }
  GameObject* go = use->get();
  use->place->SetPositionAndRotation(position, rotation);  // the object's, without a look at it
  if (!reused) go->SetActive(true);
  use->offAt =
      slot.entry && slot.entry->LifeTime > 0 ? world().time().timeAsDouble + slot.entry->LifeTime : 0;
  return go;
}

void kz_ObjectPool::Update() {
  double now = world().time().timeAsDouble;
  for (Slot& slot : slots_) {
    if (!slot.entry || slot.entry->LifeTime <= 0) continue;
    for (Slot::Pooled& p : slot.objects)
      if (p.offAt > 0 && p.offAt <= now) {
        p.offAt = 0;
        if (GameObject* g = p.get()) g->SetActive(false);
      }
  }
}

size_t kz_ObjectPool::Count(const std::string& key) const {
  for (const Slot& s : slots_)
    if (s.key == key) {
      size_t c = 0;
      for (const auto& p : s.objects) c += p.object ? 1 : 0;
      return c;
    }
  return 0;
}

size_t kz_ObjectPool::ActiveCount(const std::string& key) const {
  for (const Slot& s : slots_)
    if (s.key == key) {
      size_t c = 0;
      for (const auto& p : s.objects) c += p.object && p.object->activeSelf() ? 1 : 0;
      return c;
    }
  return 0;
}

void kz_WorldIcon::Show(const std::string& picture, float seconds, float iconSize) {
  icon = picture;
  size = iconSize;
  PresentationLog::Of(world()).Record(world(), "effect", "icon " + picture, &gameObject(),
                                      transform().position());
  CancelInvoke("Hide");
  Invoke("Hide", seconds, [this] { gameObject().SetActive(false); });
}

}  // namespace vekt
