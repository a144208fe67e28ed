// The scene's pool of short-lived objects (bullets, impact decals, death icons, projectiles): an object
// is switched off instead of destroyed and handed out again. Keys are template names; a key without
// a configured entry grows on demand from the template of that name.
#pragma once

#include <cstdint>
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
  static kz_ObjectPool* Instance();

  // A switched-off object of `key`, placed and switched on; null (and an error) when no template of
  // that name exists.
  GameObject* Instantiate(const std::string& key, const Vector3& position, const Quaternion& rotation);
  // Objects of `key` built so far (on or off).
  size_t Count(const std::string& key) const;
  size_t ActiveCount(const std::string& key) const;

  void Awake() override;

 private:
  struct Slot {
    std::string key;
    struct Pooled {
      Ref<GameObject> object;
      uint64_t uses = 0;  // times handed out; a lifetime timer only ends the use it was set for
    };
    std::vector<Pooled> objects;
    size_t next = 0;  // where the search for a free object starts (oldest first)
    const Entry* entry = nullptr;
  };
  Slot& SlotFor(const std::string& key);
  GameObject* Build(Slot& slot);
  std::vector<Slot> slots_;
};

// A picture shown in the world for a while (a dead team mate's icon).
class kz_WorldIcon : public Component {
 public:
  std::string icon;
  float size = 20;
  void Show(const std::string& picture, float seconds, float iconSize);
};

}  // namespace vekt
