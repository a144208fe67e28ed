#include "game/combat/object_pool.h"

#include "platform/presentation.h"

namespace vekt {

kz_ObjectPool* kz_ObjectPool::Instance() {
  World* w = World::Current();
  return w ? w->Instance<kz_ObjectPool>() : nullptr;
}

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
    Slot& slot = SlotFor(e.Key);
    for (int32_t i = 0; i < e.Prewarm; ++i)
      if (GameObject* go = Build(slot)) go->SetActive(false);
  }
}

kz_ObjectPool::Slot& kz_ObjectPool::SlotFor(const std::string& key) {
  for (Slot& s : slots_)
    if (s.key == key) return s;
  Slot& s = slots_.emplace_back();
  s.key = key;
  for (const Entry& e : Entries)
    if (e.Key == key) s.entry = &e;
  return s;
}

GameObject* kz_ObjectPool::Build(Slot& slot) {
  const std::string& name = slot.entry && !slot.entry->Template.empty() ? slot.entry->Template : slot.key;
  if (!world().HasTemplate(name)) {
    log().Error("The object pool has no template named " + name);
    return nullptr;
  }
  GameObject* go = world().Instantiate(name, transform().position(), math::Identity(), &transform());
  if (go) slot.objects.push_back({Ref<GameObject>(go), 0});
  return go;
}

GameObject* kz_ObjectPool::Instantiate(const std::string& key, const Vector3& position,
                                       const Quaternion& rotation) {
  Slot& slot = SlotFor(key);
  std::erase_if(slot.objects, [](const Slot::Pooled& p) { return !p.object; });
  Slot::Pooled* use = nullptr;
  size_t n = slot.objects.size();
  for (size_t i = 0; i < n && !use; ++i) {
    Slot::Pooled& candidate = slot.objects[(slot.next + i) % n];
    if (!candidate.object->activeSelf()) {
      use = &candidate;
      slot.next = (slot.next + i + 1) % n;
    }
  }
  if (!use && slot.entry && slot.entry->Limit > 0 && static_cast<int32_t>(n) >= slot.entry->Limit) {
    use = &slot.objects[slot.next % n];  // every object is in use: the oldest goes again
    slot.next = (slot.next + 1) % n;
    use->object->SetActive(false);
  }
  if (!use) {
    GameObject* built = Build(slot);
    if (!built) return nullptr;
    built->SetActive(false);
    use = &slot.objects.back();
  }
  GameObject* go = use->object.get();
  uint64_t turn = ++use->uses;
  go->transform().SetPositionAndRotation(position, rotation);
  go->SetActive(true);
  if (slot.entry && slot.entry->LifeTime > 0) {
    Ref<GameObject> handle(go);
    std::string key = slot.key;
    Invoke("", slot.entry->LifeTime, [this, handle, key, turn] {
      GameObject* g = handle.get();
      if (!g) return;
      for (const Slot::Pooled& p : SlotFor(key).objects)
        if (p.object.get() == g && p.uses == turn) g->SetActive(false);
    });
  }
  return go;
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
