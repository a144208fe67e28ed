// The scene's pool of short-lived objects (bullets, impact decals, death icons, projectiles): an object
// is switched off instead of destroyed and handed out again. Keys are template names; a key without
// a configured entry grows on demand from the template of that name.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace vekt {

class kz_ObjectPool : public Component {
 public:
  struct Entry {
    std::string Key;       // what callers ask for
    std::string Template;  // what is built; the key when empty
    int32_t Prewarm = 0;   // objects built when the pool wakes
    float LifeTime = 0;    // seconds an object stays on before it is switched off; 0: until its owner does
    int32_t Limit = 0;     // most objects of the key; 0: no limit (at the limit the oldest is reused)
  };
  std::vector<Entry> Entries;

  // The scene's pool; one is created when the scene has none.
  static kz_ObjectPool& Of(World& world);

  // A switched-off object of `key`, placed and switched on; null (and an error) when no template of
  // that name exists.
  GameObject* Instantiate(const std::string& key, const Vector3& position, const Quaternion& rotation);
  // Whether `key` names something the pool can build (asked once per key).
  bool CanMake(const std::string& key);
  // Objects of `key` built so far (on or off).
  size_t Count(const std::string& key) const;
  size_t ActiveCount(const std::string& key) const;

  void Awake() override;
  // Switches off objects whose lifetime is over.
  void Update() override;

 private:
  friend class kz_PoolMember;
  void Freed(size_t slot, size_t index);
  void Reporting(size_t slot, size_t index, bool reports);
  struct Slot {
    std::string key;
    size_t index = 0;  // place in slots_
    struct Pooled {
      Ref<GameObject> object;
      double offAt = 0;  // with a lifetime: when the object is switched off again
      GameObject* built = nullptr;
      Transform* place = nullptr;  // built's
      // The object's member is awake and not destroyed: it reports its end, so the object lives
      // without asking its handle (whose state lies elsewhere in memory).
      bool reports = false;
      GameObject* get() const { return reports ? built : object.get(); }
    };
    std::vector<Pooled> objects;
    std::vector<size_t> free;  // switched-off objects, most recent last
    size_t next = 0;           // the oldest in use when every object is (for the limit)
    const Entry* entry = nullptr;
    int known = -1;  // whether the template exists: -1 not asked yet
  };
  Slot& SlotFor(const std::string& key);
  GameObject* Build(Slot& slot);
  // A deque: building an object may wake one that asks the pool for a new key, and the slot being
  // filled must stay where it is.
  std::deque<Slot> slots_;
};

// Put on every object the pool builds: tells the pool when its object is switched off, so a free
// object is found without a search.
class kz_PoolMember : public Component {
 public:
  void Awake() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class kz_ObjectPool;
  Ref<kz_ObjectPool> pool_;
  size_t slot_ = 0, index_ = 0;
};

// A picture shown in the world for a while (a dead team mate's icon).
class kz_WorldIcon : public Component {
 public:
  std::string icon;
  float size = 20;
  void Show(const std::string& picture, float seconds, float iconSize);
};

}  // namespace vekt
