// The engine seam: worlds, scene objects, transforms, components, time, scheduling and scenes.
//
// A World is one game client. Everything a game would keep in static fields lives in its World, so a
// process can host many clients (tests host several). The runtime marks the World it is working in as
// current, so scene singletons (`kz_GameManager::Instance()`) find the right client.
//
// One frame, World::Step(dt):
//   0. Input is polled from the input provider.
//   1. Frame systems' BeginFrame (the network client dispatches received messages here).
//   2. Pending Start hooks; then as many fixed steps as the accumulator allows, each running
//      FixedUpdate of every enabled component, the physics step, trigger enter/stay/exit callbacks
//      and the sequences waiting for a fixed step.
//   3. Pending Start hooks; Update of every enabled component; then the scheduler phase: due delayed
//      calls and timed waits in time order, then frame waits, then condition waits, then completed
//      asynchronous operations in completion order.
//   4. LateUpdate of every enabled component; then sequences waiting for the end of the frame.
//   5. Deferred destruction (OnDisable, then OnDestroy, parents before children) and scene loads.
//   6. Frame systems' EndFrame (observed streams written, outgoing messages flushed).
//
// Components receive their hooks in the order they were added to the World. A component added during
// a frame gets its first Update in the next frame. Hooks of one component run in this order over its
// life: Awake (once, when its object is first active), OnEnable (each time it becomes active and
// enabled), Start (once, before its first FixedUpdate or Update), FixedUpdate / Update / LateUpdate,
// OnDisable (each time it stops being active and enabled), OnDestroy (once, if it was awoken).
// Delayed calls of a component are cancelled when it is destroyed; its sequences are stopped when it
// is destroyed or disabled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "platform/math.h"
#include "platform/random.h"
#include "platform/task.h"
#include "platform/time.h"

namespace vekt {

class World;
class GameObject;
class Transform;
class Component;
class Collider;
class Physics;
class Input;
class Ui;
class Prefs;
class ContentRegistry;

// ---------------------------------------------------------------------------------------------
// Liveness and handles

// Base of everything that can be destroyed. A Ref<T> becomes empty once its object is destroyed.
class Object {
 public:
  Object() : life_(std::make_shared<char>(0)) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::weak_ptr<char> lifeToken() const { return life_; }
  // Destroy was called and takes effect at the end of the frame.
  bool destroyPending() const { return destroyPending_; }

 protected:
  void EndLife() { life_.reset(); }

 private:
  friend class World;
  std::shared_ptr<char> life_;
  bool destroyPending_ = false;
};

// A handle to an object that may be destroyed while the handle is held. Reads as empty afterwards.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p) {
    if (p) life_ = p->lifeToken();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}

  T* get() const { return p_ && !life_.expired() ? p_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }
  void reset() {
    p_ = nullptr;
    life_.reset();
  }

 private:
  T* p_ = nullptr;
  std::weak_ptr<char> life_;
};

// ---------------------------------------------------------------------------------------------
// Components

enum HookBits : uint32_t {
  kHookUpdate = 1u << 0,
  kHookFixedUpdate = 1u << 1,
  kHookLateUpdate = 1u << 2,
  kHookTriggerEnter = 1u << 3,
  kHookTriggerStay = 1u << 4,
  kHookTriggerExit = 1u << 5,
};

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& gameObject() const { return *go_; }
  Transform& transform() const;
  World& world() const;
  Log& log() const;
  const std::string& name() const;
  const std::string& tag() const;
  bool CompareTag(std::string_view tag) const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;

  // Delayed and repeating calls, named so that they can be cancelled and queried.
  void Invoke(std::string name, float delay, std::function<void()> call);
  void InvokeRepeating(std::string name, float delay, float rate, std::function<void()> call);
  void CancelInvoke();
  void CancelInvoke(std::string_view name);
  bool IsInvoking() const;
  bool IsInvoking(std::string_view name) const;

  // Sequences owned by this component.
  CoroutineHandle StartCoroutine(Task task);
  void StopCoroutine(CoroutineHandle handle);
  void StopAllCoroutines();
  bool IsRunning(CoroutineHandle handle) const;

  // Hooks, called by the runtime in the order given at the top of this file.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerStay(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  virtual void OnApplicationQuit() {}
  // The object was re-parented or moved to another scene order; rarely needed.
  virtual void OnTransformParentChanged() {}

  bool awoken() const { return awoken_; }
  bool started() const { return started_; }
  // The HookBits of the hooks this component's type overrides.
  uint32_t hooks() const { return hooks_; }

 private:
  friend class World;
  friend class GameObject;
  GameObject* go_ = nullptr;
  uint32_t hooks_ = 0;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool live_ = false;  // OnEnable called and OnDisable not yet
  bool destroyed_ = false;
};

// Which of the per-frame and trigger hooks a component type overrides; lets the runtime skip the others.
template <class T>
constexpr uint32_t HooksOf() {
  using Touch = void (Component::*)(Collider&);
  uint32_t m = 0;
  if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) m |= kHookUpdate;
  if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>) m |= kHookFixedUpdate;
  if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>) m |= kHookLateUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnTriggerEnter), Touch>) m |= kHookTriggerEnter;
  if constexpr (!std::is_same_v<decltype(&T::OnTriggerStay), Touch>) m |= kHookTriggerStay;
  if constexpr (!std::is_same_v<decltype(&T::OnTriggerExit), Touch>) m |= kHookTriggerExit;
  return m;
}

// ---------------------------------------------------------------------------------------------
// Transform: position, rotation and scale relative to the parent, and the hierarchy.

class Transform final : public Component {
 public:
  Transform* parent() const { return parent_; }
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  // Direct child by name, or a path of names separated by '/'.
  Transform* Find(std::string_view path) const;
  Transform& root();
  bool IsChildOf(const Transform& other) const;  // true for itself too
  int GetSiblingIndex() const;

  // Re-parent; with worldPositionStays the world pose is kept, else the local pose is.
  void SetParent(Transform* parent, bool worldPositionStays = true);

  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  Vector3 localEulerAngles() const;
  void setLocalPosition(const Vector3& p);
  void setLocalRotation(const Quaternion& q);
  void setLocalScale(const Vector3& s);
  void setLocalEulerAngles(const Vector3& e);

  Vector3 position() const;
  Quaternion rotation() const;
  Vector3 eulerAngles() const;
  // Approximate world scale (exact without rotated non-uniform parents).
  Vector3 lossyScale() const;
  void setPosition(const Vector3& p);
  void setRotation(const Quaternion& q);
  void setEulerAngles(const Vector3& e);
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);

  Vector3 forward() const;
  Vector3 right() const;
  Vector3 up() const;
  void setForward(const Vector3& f);

  Vector3 TransformPoint(const Vector3& local) const;
  Vector3 InverseTransformPoint(const Vector3& world) const;
  Vector3 TransformDirection(const Vector3& local) const;  // rotation only
  Vector3 InverseTransformDirection(const Vector3& world) const;
  Vector3 TransformVector(const Vector3& local) const;  // rotation and scale
  Vector3 InverseTransformVector(const Vector3& world) const;

  void Translate(const Vector3& delta, bool relativeToSelf = true);
  void Rotate(const Vector3& eulerDegrees, bool relativeToSelf = true);
  void LookAt(const Vector3& worldTarget, const Vector3& worldUp = math::Up());
  void LookAt(const Transform& target, const Vector3& worldUp = math::Up());

  // A hint that this transform is about to be moved: starts loading what a move touches, so that a
  // loop over many transforms far apart in memory overlaps their loads. Changes nothing.
  void PrepareMove() const { __builtin_prefetch(&localPosition_, 1); }

  const Matrix4& localToWorldMatrix() const;
  Matrix4 worldToLocalMatrix() const;
  // Increases whenever this transform's world pose may have changed (own or ancestors' change).
  uint64_t version() const;

 private:
  friend class GameObject;
  friend class World;
  void MarkDirty();
  void MarkSubtreeDirty();
  void DetachFromParent();

  // What a move reads and writes fills one cache line (the children's capacity, never read by a
  // move, spills over): moving many transforms that lie far apart in memory costs a line each.
  alignas(64) Vector3 localPosition_{0, 0, 0};
  uint32_t watchers_ = 0;  // how many watch this transform's moves (World::WatchMoves)
  uint64_t version_ = 1;
  bool listedMoved_ = false;  // in the World's list of moved transforms
  // The version of this transform or of one below it was read since this one was last marked.
  mutable bool versionReadBelow_ = true;
  mutable bool dirty_ = true;
  World* home_ = nullptr;  // the World of its object (a move bumps its epoch)
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Quaternion localRotation_{1, 0, 0, 0};
  Vector3 localScale_{1, 1, 1};
  mutable Matrix4 world_{1.0f};
};

// ---------------------------------------------------------------------------------------------
// Scene objects

class GameObject final : public Object {
 public:
  ~GameObject() override;

  World& world() const { return *world_; }
  Transform& transform() const { return *transform_; }
  uint64_t instanceId() const { return id_; }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void setLayer(int layer);
  // Names from the root down, joined by '/'.
  std::string path() const;

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);
  // A hint that this object is about to be switched on or off: starts loading its components' state,
  // so that a loop over many objects far apart in memory overlaps their loads. Changes nothing.
  void PrepareSetActive() const;
  // Kept across scene loads (set on the root).
  bool keptAcrossScenes() const;

  template <class T, class... Args>
  T& AddComponent(Args&&... args);
  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;
  // This object first, then its descendants depth-first; inactive ones only when asked.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class World;
  friend class Transform;
  GameObject(World& world, std::string name, uint64_t id);
  void AttachComponent(std::unique_ptr<Component> c, uint32_t hooks);
  void UpdateActiveInHierarchy(bool parentActive);

  // What switching on and off reads comes first, in one cache line with the World.
  World* world_;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool persistent_ = false;
  int layer_ = 0;
  Transform* transform_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
  uint64_t id_;
  std::string name_;
  std::string tag_ = "Untagged";
};

// ---------------------------------------------------------------------------------------------
// Scheduler: delayed calls and sequences of one World.

class Scheduler {
 public:
  explicit Scheduler(Time& time, Log& log);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A delayed call; with rate > 0 it repeats every `rate` seconds after the first call.
  // `owner` may be empty for calls that belong to the World.
  uint64_t Invoke(Component* owner, std::string name, float delay, std::function<void()> call, float rate = 0,
                  bool unscaled = false);
  void Cancel(uint64_t id);
  void CancelInvoke(const Component* owner, std::string_view name = {});
  bool IsInvoking(const Component* owner, std::string_view name = {}) const;

  CoroutineHandle Start(Component* owner, Task task);
  void Stop(CoroutineHandle handle);
  void StopAll(const Component* owner);
  bool IsRunning(CoroutineHandle handle) const;
  size_t runningCount() const;
  size_t pendingInvokeCount() const;

  // Phases, called by the World.
  void RunDue();
  void RunEndOfFrame();
  void RunFixedStep();
  void OwnerGone(const Component* owner);

  // Used by the waits of task.h.
  void WaitTime(uint64_t root, std::coroutine_handle<> h, double seconds, bool unscaled);
  void WaitFrame(uint64_t root, std::coroutine_handle<> h);
  void WaitEndOfFrame(uint64_t root, std::coroutine_handle<> h);
  void WaitFixedStep(uint64_t root, std::coroutine_handle<> h);
  void WaitCondition(uint64_t root, std::coroutine_handle<> h, std::function<bool()> until);
  void Ready(uint64_t root, std::coroutine_handle<> h);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// World

// Called by the World at the start and the end of every frame (see the frame order above).
class FrameSystem {
 public:
  virtual ~FrameSystem() = default;
  virtual void BeginFrame() {}
  virtual void EndFrame() {}
};

// A per-World object held by type (network client, event hub, web client, ...).
struct ServiceBase {
  virtual ~ServiceBase() = default;
};

struct WorldOptions {
  std::string name = "client";
  // Root of the game content (scenes, templates, data). Empty: the VEKT_CONTENT_DIR environment
  // variable, else the content beside the program or installed, else the source tree's.
  std::filesystem::path contentDir;
  // Where the preferences store and saved files live. Empty: in memory only.
  std::filesystem::path dataDir;
  uint64_t seed = 1;
  float fixedDeltaTime = 0.02f;
  bool echoLog = false;
};

using TemplateBuilder = std::function<void(GameObject& root)>;
using SceneBuilder = std::function<void(World& world)>;

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The World the runtime is working in on this thread (stepping, building, calling hooks).
  static World* Current();
  // Makes a World current for a block.
  class Scope {
   public:
    explicit Scope(World& w);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    World* previous_;
  };

  const WorldOptions& options() const { return options_; }
  const std::string& name() const { return options_.name; }

  // One frame of `dt` unscaled seconds.
  void Step(float dt);
  // Calls OnApplicationQuit, destroys every object and stops all services. Idempotent.
  void Shutdown();
  bool isShutDown() const { return shutDown_; }

  Time& time() { return time_; }
  const Time& time() const { return time_; }
  Log& log() { return log_; }
  Random& random() { return random_; }
  Scheduler& scheduler() { return *scheduler_; }
  Physics& physics() { return *physics_; }
  Input& input() { return *input_; }
  Ui& ui() { return *ui_; }
  Prefs& prefs() { return *prefs_; }
  ContentRegistry& content() { return *content_; }
  const std::filesystem::path& contentDir() const { return contentDir_; }

  // Objects --------------------------------------------------------------------------------
  GameObject& CreateObject(std::string name, Transform* parent = nullptr, bool active = true);
  // A registered template (code or content file templates/<name>.json), at a pose. Null and an error
  // in the log when there is no such template.
  GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                          Transform* parent = nullptr);
  void RegisterTemplate(std::string name, TemplateBuilder builder);
  bool HasTemplate(std::string_view name) const;

  void Destroy(GameObject* object, float delay = 0);
  void Destroy(Component* component, float delay = 0);
  // Destroys at once, with hooks; for teardown and tools, not for game logic.
  void DestroyImmediate(GameObject* object);
  void DontDestroyOnLoad(GameObject& object);

  // First active object with that name; a path "A/B" walks from a root.
  GameObject* Find(std::string_view name) const;
  GameObject* FindWithTag(std::string_view tag) const;
  std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const;
  const std::vector<GameObject*>& objects() const { return objectList_; }
  std::vector<GameObject*> RootObjects() const;

  // Scenes ---------------------------------------------------------------------------------
  void RegisterScene(std::string name, SceneBuilder builder);
  // Replaces the scene at the end of the frame (objects kept across scenes stay).
  void LoadScene(std::string name);
  // Loads a scene now (outside a frame: for start-up and tests).
  bool LoadSceneNow(const std::string& name);
  const std::string& activeScene() const { return activeScene_; }
  int sceneLoadCount() const { return sceneLoads_; }
  // Called after each scene load with the scene's name.
  void OnSceneLoaded(std::function<void(const std::string&)> listener);

  // Building objects in a batch: Awake / OnEnable of components added inside run when the
  // outermost batch ends, in the order the components were added.
  class Batch {
   public:
    explicit Batch(World& w);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    World& w_;
  };

  // Scene singletons ----------------------------------------------------------------------------
  // The cached instance of T: set by SetInstance, or found in the loaded objects on first use.
  template <class T>
  T* Instance();
  template <class T>
  void SetInstance(T* instance);
  // State that a game keeps in static fields of T, one default-constructed copy per World.
  template <class T>
  T& Statics();

  // Services and frame systems --------------------------------------------------------------
  template <class T>
  T* GetService() const;
  template <class T, class... Args>
  T& EmplaceService(Args&&... args);
  void AddSystem(FrameSystem* system);
  void RemoveSystem(FrameSystem* system);

  // Layers --------------------------------------------------------------------------------
  int NameToLayer(std::string_view name) const;  // -1 when unknown
  const std::string& LayerToName(int layer) const;
  void SetLayerName(int layer, std::string name);
  // Bit mask of the named layers; unknown names are ignored.
  uint32_t GetMask(std::initializer_list<std::string_view> names) const;

  // Increases whenever any transform of this World may have moved; lets caches skip work.
  uint64_t transformEpoch() const { return transformEpoch_; }
  // Increases whenever any transform of this World changed its parent.
  uint64_t hierarchyEpoch() const { return hierarchyEpoch_; }
  // Increases whenever any object of this World changed its layer.
  uint64_t layerEpoch() const { return layerEpoch_; }

  // The runtime's internals ---------------------------------------------------------------
  void TransformMoved() { ++transformEpoch_; }
  // A component was added or an object became active: a search by type may now find more.
  void FindablesChanged() { ++findableEpoch_; }
  void HierarchyChanged() { ++hierarchyEpoch_; }
  void LayerChanged() { ++layerEpoch_; }
  // Moves of watched transforms (the physics scene watches its colliders'): a watched transform whose
  // world pose may have changed, its own or an ancestor's move, is listed once until the list is
  // taken. Each WatchMoves(t, true) is matched by a WatchMoves(t, false).
  void WatchMoves(Transform& t, bool watch);
  // Hands over the transforms listed since the last call (destroyed ones left out) and starts a new
  // list; `into`'s storage is reused.
  void TakeMovedTransforms(std::vector<Transform*>& into);
  void ListMoved(Transform& t);
  void RegisterComponent(Component& c, uint32_t hooks);
  void ComponentActivated(Component& c);
  bool inBatch() const { return batchDepth_ > 0; }
  void QueueLifecycle(Component& c);
  void RunLifecycle(Component& c);

 private:
  void RunStarts();
  void RunUpdates(uint32_t hook);
  void ProcessDestroys();
  void ReallyDestroy(GameObject* object);
  void ReallyDestroy(Component* component);
  void Compact();
  void DoLoadScene(const std::string& name);
  bool DoLoadSceneChecked(const std::string& name);
  bool BuildScene(const std::string& name);
  Component* FindFirst(const std::function<bool(Component&)>& match, bool includeInactive) const;

  WorldOptions options_;
  std::filesystem::path contentDir_;
  Time time_;
  Log log_;
  Random random_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<ContentRegistry> content_;
  std::unique_ptr<Physics> physics_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Ui> ui_;
  std::unique_ptr<Prefs> prefs_;

  uint64_t nextObjectId_ = 1;
  std::vector<std::unique_ptr<GameObject>> ownedObjects_;
  std::vector<GameObject*> objectList_;
  std::vector<Component*> components_;  // in order of addition; null for destroyed
  std::vector<Component*> updateList_, fixedList_, lateList_;
  std::vector<Component*> startQueue_;
  std::vector<Component*> batchQueue_;
  int batchDepth_ = 0;
  std::vector<Object*> destroyQueue_;
  bool compactNeeded_ = false;
  float fixedAccumulator_ = 0;

  std::unordered_map<std::string, TemplateBuilder> templates_;
  std::unordered_map<std::string, SceneBuilder> scenes_;
  std::string activeScene_;
  std::string pendingScene_;
  int sceneLoads_ = 0;
  std::vector<std::function<void(const std::string&)>> sceneListeners_;

  struct InstanceSlot {
    Ref<Component> instance;
    uint64_t missedAt = 0;  // findableEpoch_ of the last search that found none
  };
  std::unordered_map<std::type_index, InstanceSlot> instances_;
  uint64_t findableEpoch_ = 1;  // grows whenever a component is added or an object becomes active
  std::unordered_map<std::type_index, std::shared_ptr<void>> statics_;
  std::unordered_map<std::type_index, ServiceBase*> serviceIndex_;
  std::vector<std::unique_ptr<ServiceBase>> services_;
  std::vector<FrameSystem*> systems_;
  std::vector<std::string> layerNames_;
  bool shutDown_ = false;
  uint64_t transformEpoch_ = 1;
  uint64_t hierarchyEpoch_ = 1;
  uint64_t layerEpoch_ = 1;
  std::vector<Transform*> movedTransforms_;
};

// ---------------------------------------------------------------------------------------------
// Template definitions

template <class T>
T* Component::GetComponent() const {
  return go_->GetComponent<T>();
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return go_->GetComponentInChildren<T>(includeInactive);
}
template <class T>
T* Component::GetComponentInParent() const {
  return go_->GetComponentInParent<T>();
}

template <class T, class... Args>
T& GameObject::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from Component");
  auto owned = std::make_unique<T>(std::forward<Args>(args)...);
  T& ref = *owned;
  AttachComponent(std::move(owned), HooksOf<T>());
  return ref;
}

template <class T>
T* GameObject::GetComponent() const {
  // The transform comes first; a type that no transform is skips it without a cast.
  auto c = components_.begin();
  if constexpr (!std::is_base_of_v<T, Transform>)
    if (c != components_.end()) ++c;
  for (; c != components_.end(); ++c)
    if (auto* t = dynamic_cast<T*>(c->get()); t && !(*c)->destroyed_) return t;
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed_) out.push_back(t);
  return out;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  if (T* t = GetComponent<T>()) return t;
  for (Transform* child : transform_->children())
    if (T* t = child->gameObject().GetComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  std::function<void(const GameObject&)> walk = [&](const GameObject& g) {
    if (!includeInactive && !g.activeInHierarchy()) return;
    for (T* t : g.GetComponents<T>()) out.push_back(t);
    for (Transform* child : g.transform().children()) walk(child->gameObject());
  };
  walk(*this);
  return out;
}

template <class T>
T* GameObject::GetComponentInParent() const {
  for (Transform* t = transform_; t; t = t->parent())
    if (T* c = t->gameObject().GetComponent<T>()) return c;
  return nullptr;
}

template <class T>
T* World::FindObjectOfType(bool includeInactive) const {
  Component* c = FindFirst([](Component& x) { return dynamic_cast<T*>(&x) != nullptr; }, includeInactive);
  return c ? dynamic_cast<T*>(c) : nullptr;
}

template <class T>
std::vector<T*> World::FindObjectsOfType(bool includeInactive) const {
  std::vector<T*> out;
  for (Component* c : components_) {
    if (!c || c->destroyed_) continue;
    if (!includeInactive && !c->gameObject().activeInHierarchy()) continue;
    if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
  }
  return out;
}

template <class T>
T* World::Instance() {
  InstanceSlot& slot = instances_[std::type_index(typeid(T))];
  if (Component* c = slot.instance.get()) return static_cast<T*>(c);
  // Looked for in vain, and nothing that could be found was added or activated since.
  if (slot.missedAt == findableEpoch_) return nullptr;
  T* found = FindObjectOfType<T>(false);
  if (found)
    slot.instance = Ref<Component>(found);
  else
    slot.missedAt = findableEpoch_;
  return found;
}

template <class T>
void World::SetInstance(T* instance) {
  instances_[std::type_index(typeid(T))] = {Ref<Component>(instance), 0};
}

template <class T>
T& World::Statics() {
  auto& slot = statics_[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<T>();
  return *static_cast<T*>(slot.get());
}

template <class T>
T* World::GetService() const {
  auto it = serviceIndex_.find(std::type_index(typeid(T)));
  return it == serviceIndex_.end() ? nullptr : static_cast<T*>(it->second);
}

template <class T, class... Args>
T& World::EmplaceService(Args&&... args) {
  static_assert(std::is_base_of_v<ServiceBase, T>, "services derive from ServiceBase");
  auto owned = std::make_unique<T>(std::forward<Args>(args)...);
  T& ref = *owned;
  serviceIndex_[std::type_index(typeid(T))] = owned.get();
  services_.push_back(std::move(owned));
  return ref;
}

// Reaching "the one of this World" -------------------------------------------------------------
// Every static accessor of a scene singleton (`kz_GameManager::Instance()`,
// `AppManager::PlayerInfoInstance()`, ...) is a thin call of CurrentInstance<T>(), which is
// `World::Current()->Instance<T>()`. Per-World services and state that are not scene objects are
// reached with an explicit World (`NetworkService::Of(world)`, `kz_EventHandler::Of(world)`).
//
// The World the runtime is working in, or nullptr when game code is reached from outside of any
// World (a test body or a program without a World::Scope); the first such call of a thread is
// logged to the terminal, the caller gets nothing and carries on.
World* CurrentWorldOrNone();

template <class T>
T* CurrentInstance() {
  World* w = CurrentWorldOrNone();
  return w ? w->Instance<T>() : nullptr;
}

// Registers the runtime's own component types (colliders, bodies, UI) for content files.
void RegisterRuntimeComponents(ContentRegistry& registry);

}  // namespace vekt
