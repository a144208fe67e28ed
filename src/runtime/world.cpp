// The World: objects, components, their hooks, the frame, destruction and scene loads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "common/content_dir.h"
#include "platform/content.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/json.h"
#include "platform/physics.h"
#include "platform/prefs.h"
#include "platform/ui.h"

namespace vekt {

namespace {

// Written only by World::Scope. Being per thread, it lets worlds on different threads run without
// seeing each other.
thread_local World* tCurrent = nullptr;

// Runs one hook; a hook that throws is logged and the frame goes on.
template <class F>
void CallHook(Component& c, const char* hook, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    c.world().log().Error(std::string(hook) + " of " + c.gameObject().name() + " failed: " + e.what());
  } catch (...) {
    c.world().log().Error(std::string(hook) + " of " + c.gameObject().name() + " failed");
  }
}

// A copy of a short list that hooks may change while it is walked; objects with a few components and
// children, the usual case, are switched on and off without a heap allocation.
template <class T>
class Snapshot {
 public:
  // Up to 8 elements stay in the inline array; with 9 all of them go to the heap vector. Inline
  // slots start without a value, so the caller must fill every one before reading.
  explicit Snapshot(size_t n) : n_(n) {
    if (n > kInline) heap_.resize(n);
  }
  T* begin() { return n_ > kInline ? heap_.data() : inline_; }
  T* end() { return begin() + n_; }
  T& operator[](size_t i) { return begin()[i]; }

 private:
  static constexpr size_t kInline = 8;
  size_t n_;
  T inline_[kInline];
  std::vector<T> heap_;
};

// An object comes before its children, and each child's whole subtree before the next child: A
// with children B and C, where B holds D, gives A, B, D, C. Destruction runs its hooks in this
// order.
void CollectSubtree(GameObject& go, std::vector<GameObject*>& out) {
  out.push_back(&go);
  for (Transform* c : go.transform().children()) CollectSubtree(c->gameObject(), out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Component

Component::~Component() = default;

Transform& Component::transform() const {
  return go_->transform();
}
World& Component::world() const {
  return go_->world();
}
Log& Component::log() const {
  return go_->world().log();
}
const std::string& Component::name() const {
  return go_->name();
}
const std::string& Component::tag() const {
  return go_->tag();
}
bool Component::CompareTag(std::string_view tag) const {
  return go_->CompareTag(tag);
}

// Tells whether the conditions for running hold now. Whether the component has actually been
// switched on is tracked apart in live_, which lags behind while a batch is open.
bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroyed_ && go_->activeInHierarchy();
}

void Component::setEnabled(bool enabled) {
  // Transforms cannot be switched off; such a call is ignored without a message.
  if (enabled_ == enabled || dynamic_cast<Transform*>(this)) return;
  enabled_ = enabled;
  World& w = world();
  World::Scope scope(w);
  if (enabled) {
    if (go_->activeInHierarchy() && !destroyed_) {
      // While a batch is open, Awake and OnEnable wait until the outermost one closes.
      if (w.inBatch())
        w.QueueLifecycle(*this);
      else
        w.RunLifecycle(*this);
    }
  } else if (live_) {
    // Cleared before the hook, so a hook that disables or destroys its own component again does
    // not cause a second OnDisable.
    live_ = false;
    CallHook(*this, "OnDisable", [&] { OnDisable(); });
    w.scheduler().StopAll(this);
  }
}

void Component::Invoke(std::string name, float delay, std::function<void()> call) {
  world().scheduler().Invoke(this, std::move(name), delay, std::move(call));
}
void Component::InvokeRepeating(std::string name, float delay, float rate, std::function<void()> call) {
  // With a rate of zero or less there would be no time between one call and the next.
  if (rate <= 0) {
    log().Error("A repeating call needs a positive rate: " + name);
    return;
  }
  world().scheduler().Invoke(this, std::move(name), delay, std::move(call), rate);
}
void Component::CancelInvoke() {
  world().scheduler().CancelInvoke(this);
}
void Component::CancelInvoke(std::string_view name) {
  world().scheduler().CancelInvoke(this, name);
}
bool Component::IsInvoking() const {
  return world().scheduler().IsInvoking(this);
}
bool Component::IsInvoking(std::string_view name) const {
  return world().scheduler().IsInvoking(this, name);
}

CoroutineHandle Component::StartCoroutine(Task task) {
  // The caller gets an empty handle and the task is dropped; it does not wait for the component to
  // become active.
  if (!isActiveAndEnabled()) {
    log().Error("Coroutine couldn't be started because " + name() + " is inactive");
    return {};
  }
  World::Scope scope(world());
  return world().scheduler().Start(this, std::move(task));
}
void Component::StopCoroutine(CoroutineHandle h) {
  world().scheduler().Stop(h);
}
void Component::StopAllCoroutines() {
  world().scheduler().StopAll(this);
}
bool Component::IsRunning(CoroutineHandle h) const {
  return world().scheduler().IsRunning(h);
}

// ---------------------------------------------------------------------------------------------
// GameObject

GameObject::GameObject(World& world, std::string name, uint64_t id)
    : world_(&world), id_(id), name_(std::move(name)) {}

GameObject::~GameObject() = default;

void GameObject::setLayer(int layer) {
  // Layers are bit positions in the 32-bit mask of GetMask, hence 0 to 31: 40 becomes 31.
  const int now = std::clamp(layer, 0, 31);
  if (now == layer_) return;
  layer_ = now;
  world_->LayerChanged();
  world_->physics().LayerChanged(*this);
}

std::string GameObject::path() const {
  std::string p = name_;
  // Walks upward and puts each parent's name in front, giving for example "Player/Arm/Hand".
  for (Transform* t = transform_->parent(); t; t = t->parent()) p = t->gameObject().name() + "/" + p;
  return p;
}

// The flag is read from the root, where DontDestroyOnLoad puts it, so the answer can change when
// an object moves under another parent.
bool GameObject::keptAcrossScenes() const {
  return transform_->root().gameObject().persistent_;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  World::Scope scope(*world_);
  Transform* p = transform_->parent();
  // Under an inactive parent the result stays false, so only activeSelf_ changes and no hook runs
  // until the parent becomes active.
  UpdateActiveInHierarchy(p ? p->gameObject().activeInHierarchy() : true);
}

// Only a hint to the processor cache ahead of a SetActive. It changes no state, so leaving the
// call out affects speed alone.
void GameObject::PrepareSetActive() const {
  for (const auto& c : components_) {
    __builtin_prefetch(c.get());  // its hooks' table
    __builtin_prefetch(&c->destroyed_);
  }
}

// Works out whether the object is active together with its ancestors, and goes down to the
// children only if that changed, as they depend on nothing else above them. The flag is stored
// before any hook runs, so hooks already see the new state.
void GameObject::UpdateActiveInHierarchy(bool parentActive) {
  bool now = parentActive && activeSelf_;
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  if (now) world_->FindablesChanged();
  // Snapshot: hooks may add components.
  Snapshot<Component*> list(components_.size());
  for (size_t i = 0; i < components_.size(); ++i) {
    list[i] = components_[i].get();
    __builtin_prefetch(&list[i]->destroyed_);  // the components lie apart: their flags load side by side
  }
  for (Component* c : list) {
    if (c->destroyed_) continue;
    if (now) {
      // An earlier hook switched the object off again. That nested call has already disabled what
      // was live, so the remaining components must not be activated.
      if (!activeInHierarchy_) break;
      world_->ComponentActivated(*c);
    } else if (c->live_) {
      c->live_ = false;
      CallHook(*c, "OnDisable", [&] { c->OnDisable(); });
      world_->scheduler().StopAll(c);
    }
  }
  // Read after the hooks, so children they added are included.
  const std::vector<Transform*>& children = transform_->children();
  if (children.empty()) return;
  Snapshot<Transform*> kids(children.size());
  std::copy(children.begin(), children.end(), kids.begin());
  // Passes the current flag, not now, because a hook may have changed it meanwhile. Children
  // already brought to that state by the nested call return at once.
  for (Transform* child : kids) child->gameObject().UpdateActiveInHierarchy(activeInHierarchy_);
}

// Takes ownership. The back pointer and the list entry must be in place before any hook runs,
// since hooks reach their object and world through them. While CreateObject attaches the transform
// itself, transform_ is still null, so no lifecycle starts for it.
void GameObject::AttachComponent(std::unique_ptr<Component> c, uint32_t hooks) {
  Component& ref = *c;
  ref.go_ = this;
  components_.push_back(std::move(c));
  world_->RegisterComponent(ref, hooks);
  if (activeInHierarchy_ && transform_ && &ref != transform_) {
    World::Scope scope(*world_);
    if (world_->inBatch())
      world_->QueueLifecycle(ref);
    else
      world_->RunLifecycle(ref);
  }
}

// ---------------------------------------------------------------------------------------------
// World

World* World::Current() {
  return tCurrent;
}

// Warns once per thread and then returns null quietly, so callers must be ready for null.
World* CurrentWorldOrNone() {
  thread_local bool reported = false;
  if (!tCurrent && !reported) {
    reported = true;
    spdlog::warn("game code asked for a scene singleton outside of any World; it gets none");
  }
  return tCurrent;
}

// Scopes nest: each remembers the world it replaced and puts it back, even when an exception
// leaves the block.
World::Scope::Scope(World& w) : previous_(tCurrent) {
  tCurrent = &w;
}
World::Scope::~Scope() {
  tCurrent = previous_;
}

World::Batch::Batch(World& w) : w_(w) {
  ++w_.batchDepth_;
}
World::Batch::~Batch() {
  // Only the outermost batch works off the queue. The depth is already zero by then, so components
  // that hooks enable from here on run their lifecycle directly.
  if (--w_.batchDepth_ > 0) return;
  World::Scope scope(w_);
  // Lifecycles queued while running these go on the same queue and run in turn.
  for (size_t i = 0; i < w_.batchQueue_.size(); ++i) {
    // Read by index and checked against the current size each time, because hooks may add to the
    // queue, and closing another batch inside a hook empties it.
    Component* c = w_.batchQueue_[i];
    if (c && !c->destroyed_ && c->gameObject().activeInHierarchy()) w_.RunLifecycle(*c);
  }
  w_.batchQueue_.clear();
}

World::World(WorldOptions options)
    : options_(std::move(options)), log_(options_.name), random_(options_.seed) {
  Scope scope(*this);
  time_.fixedDeltaTime = options_.fixedDeltaTime;
  // The log keeps a pointer to the counter, so lines written later can carry the frame number of
  // their own moment.
  log_.SetFrameSource(&time_.frameCount);
  log_.SetEcho(options_.echoLog);
  if (!options_.contentDir.empty()) {
    contentDir_ = options_.contentDir;
  } else {
    contentDir_ = FindContentDir();  // the override, beside the binary, installed, the source tree
  }
  layerNames_.resize(32);
  // Unlisted layers keep an empty name, which NameToLayer skips.
  layerNames_[0] = "Default";
  layerNames_[1] = "TransparentFX";
  layerNames_[2] = "Ignore Raycast";
  layerNames_[4] = "Water";
  layerNames_[5] = "UI";
  scheduler_ = std::make_unique<Scheduler>(time_, log_);
  content_ = std::make_unique<ContentRegistry>();
  physics_ = std::make_unique<Physics>(*this);
  input_ = std::make_unique<Input>();
  ui_ = std::make_unique<Ui>();
  std::filesystem::path prefsFile;
  // Without a data directory the path stays empty, and Shutdown then does not save the prefs.
  if (!options_.dataDir.empty()) prefsFile = options_.dataDir / "prefs.json";
  prefs_ = std::make_unique<Prefs>(log_, prefsFile);
  RegisterRuntimeComponents(*content_);
}

World::~World() {
  Shutdown();
}

// Quit hooks run first, while the objects still exist; then the objects go, then systems and
// services. The prefs are saved last, so values that hooks or service destructors set on the way
// out are kept. The destructor calls this too, and a second call does nothing.
void World::Shutdown() {
  if (shutDown_) return;
  Scope scope(*this);
  // Walks a copy, since a hook may add components and so move the list's storage.
  for (Component* c : std::vector<Component*>(components_))
    if (c && !c->destroyed_ && c->awoken_) CallHook(*c, "OnApplicationQuit", [&] { c->OnApplicationQuit(); });
  for (GameObject* root : RootObjects()) ReallyDestroy(root);
  Compact();
  shutDown_ = true;
  systems_.clear();
  // Services go in the reverse order of their creation: later ones may use earlier ones.
  while (!services_.empty()) {
    std::unique_ptr<ServiceBase> s = std::move(services_.back());
    services_.pop_back();
    // The index entry goes before the service is destroyed, so a lookup made from its destructor
    // cannot return the service that is going away.
    for (auto it = serviceIndex_.begin(); it != serviceIndex_.end();) {
      if (it->second == s.get())
        it = serviceIndex_.erase(it);
      else
        ++it;
    }
    s.reset();
  }
  if (prefs_ && prefs_->dirty() && !prefs_->file().empty()) prefs_->Save();
}

GameObject& World::CreateObject(std::string name, Transform* parent, bool active) {
  Scope scope(*this);
  auto owned = std::unique_ptr<GameObject>(new GameObject(*this, std::move(name), nextObjectId_++));
  GameObject& go = *owned;
  go.activeSelf_ = active;
  // Set directly rather than through UpdateActiveInHierarchy, as there are no components to notify
  // yet.
  go.activeInHierarchy_ = active && (!parent || parent->gameObject().activeInHierarchy());
  ownedObjects_.push_back(std::move(owned));
  objectList_.push_back(&go);
  auto transform = std::make_unique<Transform>();
  transform->home_ = this;
  go.AttachComponent(std::move(transform), 0);
  // The object was empty, so the component just attached is the first one.
  go.transform_ = static_cast<Transform*>(go.components_.front().get());
  // Marked by hand because a transform takes no part in the lifecycle: AttachComponent and
  // ComponentActivated both pass it by.
  go.transform_->awoken_ = true;
  go.transform_->started_ = true;
  if (parent) {
    go.transform_->parent_ = parent;
    parent->children_.push_back(go.transform_);
    go.transform_->MarkDirty();
  }
  return go;
}

void World::RegisterTemplate(std::string name, TemplateBuilder builder) {
  templates_[std::move(name)] = std::move(builder);
}

bool World::HasTemplate(std::string_view name) const {
  if (templates_.count(std::string(name))) return true;
  return std::filesystem::exists(contentDir_ / "templates" / (std::string(name) + ".json"));
}

GameObject* World::Instantiate(std::string_view templateName, const Vector3& position,
                               const Quaternion& rotation, Transform* parent) {
  Scope scope(*this);
  std::string name(templateName);
  GameObject* root = nullptr;
  {
    // Holds back Awake and OnEnable until the block closes, after the position is set, so these
    // hooks see the object complete and in place. They have run by the time the caller gets the
    // pointer.
    Batch batch(*this);
    // A template registered in code wins over a file of the same name.
    if (auto it = templates_.find(name); it != templates_.end()) {
      root = &CreateObject(name, parent);
      TemplateBuilder builder = it->second;  // the builder may register templates
      builder(*root);
    } else {
      std::string relative = "templates/" + name + ".json";
      Json doc;
      std::string error;
      if (!ContentRegistry::ReadFile(*this, relative, doc, error)) {
        log_.Error(std::filesystem::exists(contentDir_ / relative) ? error : "No template named " + name);
        return nullptr;
      }
      ContentContext ctx{*this, relative};
      root = content_->Build(doc, parent, ctx, "template");
      // Runs once the whole tree exists and before the errors are checked, so failures recorded
      // here also reject the template.
      for (auto& d : ctx.deferred) d();
      if (!ctx.errors.empty()) {
        for (auto& e : ctx.errors) log_.Error(e);
        // The batch is still open, so the new components have not awoken. Destroying them now also
        // takes them off the batch queue, and none comes alive.
        if (root) DestroyImmediate(root);
        return nullptr;
      }
    }
    root->transform().SetPositionAndRotation(position, rotation);
  }
  return root;
}

void World::Destroy(GameObject* object, float delay) {
  // The pending flag makes repeated calls harmless. It is set only when the object is queued, so
  // after Destroy(x, 5) a plain Destroy(x) still works at once, and the delayed call later finds
  // its Ref empty.
  if (!object || object->destroyPending_) return;
  if (delay > 0) {
    scheduler_->Invoke(nullptr, "Destroy", delay, [this, ref = Ref<GameObject>(object)] {
      if (ref) Destroy(ref.get());
    });
    return;
  }
  object->destroyPending_ = true;
  destroyQueue_.push_back(object);
}

void World::Destroy(Component* component, float delay) {
  if (!component || component->destroyPending_) return;
  if (dynamic_cast<Transform*>(component)) {
    log_.Error("A transform cannot be destroyed; destroy its object instead");
    return;
  }
  if (delay > 0) {
    scheduler_->Invoke(nullptr, "Destroy", delay, [this, ref = Ref<Component>(component)] {
      if (ref) Destroy(ref.get());
    });
    return;
  }
  component->destroyPending_ = true;
  destroyQueue_.push_back(component);
}

// The memory is freed before this returns, so pointers to the object or anything below it are
// invalid afterwards. Destroy, in contrast, leaves them usable until the frame's end.
void World::DestroyImmediate(GameObject* object) {
  if (!object) return;
  Scope scope(*this);
  ReallyDestroy(object);
  Compact();
}

void World::DontDestroyOnLoad(GameObject& object) {
  // Set on the root because scene loads look only at roots; the whole tree survives, not just this
  // object.
  object.transform().root().gameObject().persistent_ = true;
}

// Works in passes over the whole tree: all OnDisable hooks, then all OnDestroy hooks, then the
// marking as dead. Hooks can therefore still reach the rest of the tree. Nothing is freed here;
// the caller must see to it that Compact runs.
void World::ReallyDestroy(GameObject* object) {
  std::vector<GameObject*> tree;
  CollectSubtree(*object, tree);
  for (GameObject* g : tree) {
    for (auto& c : g->components_) {
      if (c->live_) {
        c->live_ = false;
        CallHook(*c, "OnDisable", [&] { c->OnDisable(); });
      }
    }
  }
  for (GameObject* g : tree) {
    for (size_t i = 0; i < g->components_.size(); ++i) {
      Component* c = g->components_[i].get();
      // OnDestroy pairs with Awake: a component whose object was never active gets neither.
      if (c->awoken_ && !c->destroyed_ && c != g->transform_)
        CallHook(*c, "OnDestroy", [&] { c->OnDestroy(); });
    }
  }
  object->transform().DetachFromParent();
  for (GameObject* g : tree) {
    g->activeInHierarchy_ = false;
    for (auto& c : g->components_) {
      scheduler_->OwnerGone(c.get());
      c->destroyed_ = true;
      // Ends the life token, by which ProcessDestroys skips objects that were queued separately
      // but died with their parent.
      c->EndLife();
    }
    g->destroyPending_ = true;
    g->EndLife();
  }
  compactNeeded_ = true;
}

void World::ReallyDestroy(Component* c) {
  // Already gone, for instance with its object; the hooks must not run twice.
  if (c->destroyed_) return;
  if (c->live_) {
    c->live_ = false;
    CallHook(*c, "OnDisable", [&] { c->OnDisable(); });
  }
  if (c->awoken_) CallHook(*c, "OnDestroy", [&] { c->OnDestroy(); });
  scheduler_->OwnerGone(c);
  c->destroyed_ = true;
  c->EndLife();
  compactNeeded_ = true;
}

void World::ProcessDestroys() {
  // Hooks may queue further objects. Swapping the queue out first lets them do so during the walk,
  // and the loop goes on until nothing is left, so those objects also go in this frame.
  while (!destroyQueue_.empty()) {
    std::vector<Object*> queue;
    queue.swap(destroyQueue_);
    for (Object* o : queue) {
      // Objects of a destroyed tree may already be gone: check the life token first.
      if (o->life_ == nullptr) continue;
      if (auto* go = dynamic_cast<GameObject*>(o))
        ReallyDestroy(go);
      else if (auto* c = dynamic_cast<Component*>(o))
        ReallyDestroy(c);
    }
  }
  Compact();
}

// Frees what was marked as destroyed. The order matters: the tests read flags inside the objects,
// so every list of plain pointers is cleaned before the owners below release the memory.
void World::Compact() {
  if (!compactNeeded_) return;
  compactNeeded_ = false;
  // Destroyed at once while queued for the frame's end (itself or a parent): it is freed here.
  std::erase_if(destroyQueue_, [](Object* o) { return o->life_ == nullptr; });
  std::erase_if(movedTransforms_, [](Transform* t) { return t->destroyed_; });
  auto dead = [](Component* c) { return !c || c->destroyed_; };
  for (auto* list : {&components_, &updateList_, &fixedList_, &lateList_, &startQueue_, &batchQueue_})
    list->erase(std::remove_if(list->begin(), list->end(), dead), list->end());
  // Components destroyed on their own leave their object now.
  for (auto& go : ownedObjects_) {
    // A dead object is freed whole further down, together with its components.
    if (go->life_ == nullptr) continue;
    auto& cs = go->components_;
    cs.erase(std::remove_if(cs.begin(), cs.end(), [](auto& c) { return c->destroyed_; }), cs.end());
  }
  objectList_.erase(std::remove_if(objectList_.begin(), objectList_.end(),
                                   [](GameObject* g) { return g->life_ == nullptr; }),
                    objectList_.end());
  ownedObjects_.erase(
      std::remove_if(ownedObjects_.begin(), ownedObjects_.end(),
                     [](const std::unique_ptr<GameObject>& g) { return g->life_ == nullptr; }),
      ownedObjects_.end());
}

// A name with a slash is a path from a root: "Canvas/Panel/Title" looks for "Panel/Title" below
// each root called "Canvas" until one has it active. A plain name matches active objects at any
// depth, and the earliest created wins.
GameObject* World::Find(std::string_view name) const {
  if (name.find('/') != std::string_view::npos) {
    size_t slash = name.find('/');
    std::string_view rootName = name.substr(0, slash);
    for (GameObject* g : objectList_) {
      if (g->destroyPending_ || g->transform().parent() || g->name() != rootName) continue;
      if (Transform* t = g->transform().Find(name.substr(slash + 1));
          t && t->gameObject().activeInHierarchy())
        return &t->gameObject();
    }
    return nullptr;
  }
  // Destroyed objects stay listed until Compact, hence the life check.
  for (GameObject* g : objectList_)
    if (g->life_ && g->activeInHierarchy() && g->name() == name) return g;
  return nullptr;
}

GameObject* World::FindWithTag(std::string_view tag) const {
  for (GameObject* g : objectList_)
    if (g->life_ && g->activeInHierarchy() && g->tag() == tag) return g;
  return nullptr;
}

std::vector<GameObject*> World::FindGameObjectsWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (GameObject* g : objectList_)
    if (g->life_ && g->activeInHierarchy() && g->tag() == tag) out.push_back(g);
  return out;
}

// Returns a new list, so callers can destroy the roots while walking it.
std::vector<GameObject*> World::RootObjects() const {
  std::vector<GameObject*> out;
  for (GameObject* g : objectList_)
    if (g->life_ && !g->transform().parent()) out.push_back(g);
  return out;
}

Component* World::FindFirst(const std::function<bool(Component&)>& match, bool includeInactive) const {
  // In order of registration, so the earliest match wins.
  for (Component* c : components_) {
    if (!c || c->destroyed_) continue;
    if (!includeInactive && !c->gameObject().activeInHierarchy()) continue;
    if (match(*c)) return c;
  }
  return nullptr;
}

// Moved transforms ------------------------------------------------------------------------------

void World::WatchMoves(Transform& t, bool watch) {
  // A count rather than a flag, so one watcher can leave while others still watch the same
  // transform.
  if (watch)
    ++t.watchers_;
  else if (t.watchers_ > 0)
    --t.watchers_;
}

void World::ListMoved(Transform& t) {
  // The flag says that the transform is on the list already. It is not tested here, so the caller
  // must do that or the transform is listed twice.
  t.listedMoved_ = true;
  movedTransforms_.push_back(&t);
}

void World::TakeMovedTransforms(std::vector<Transform*>& into) {
  into.clear();
  // Swapping hands over the list and leaves the caller's emptied storage behind for the next
  // moves, so passing the same vector each time saves allocations.
  into.swap(movedTransforms_);
  std::erase_if(into, [](Transform* t) { return t->destroyed_; });
  // Lets the transforms be listed again at their next move.
  for (Transform* t : into) t->listedMoved_ = false;
}

// Hooks ---------------------------------------------------------------------------------------

void World::RegisterComponent(Component& c, uint32_t hooks) {
  FindablesChanged();
  c.hooks_ = hooks;
  components_.push_back(&c);
  // Only components with the matching bit enter a phase list, so the others cost nothing in that
  // phase.
  if (hooks & kHookUpdate) updateList_.push_back(&c);
  if (hooks & kHookFixedUpdate) fixedList_.push_back(&c);
  if (hooks & kHookLateUpdate) lateList_.push_back(&c);
}

void World::QueueLifecycle(Component& c) {
  batchQueue_.push_back(&c);
}

// Awake runs once and even for a disabled component, provided its object is active; OnEnable also
// needs the component enabled. awoken_ and live_ make repeated calls harmless, which matters as a
// component can be queued more than once.
void World::RunLifecycle(Component& c) {
  if (c.destroyed_ || !c.gameObject().activeInHierarchy()) return;
  if (!c.awoken_) {
    c.awoken_ = true;
    CallHook(c, "Awake", [&] { c.Awake(); });
  }
  // Everything is tested again because Awake may have disabled or destroyed the component or
  // switched off its object.
  if (c.enabled_ && !c.live_ && !c.destroyed_ && c.gameObject().activeInHierarchy()) {
    c.live_ = true;
    CallHook(c, "OnEnable", [&] { c.OnEnable(); });
    // Start waits for the next RunStarts. A component switched off and on before then is listed
    // twice, and started_ stops the second entry.
    if (!c.started_) startQueue_.push_back(&c);
  }
}

void World::ComponentActivated(Component& c) {
  if (&c == &c.gameObject().transform()) return;
  if (inBatch())
    QueueLifecycle(c);
  else
    RunLifecycle(c);
}

void World::RunStarts() {
  // Start hooks may enable more components; those start in this pass too.
  for (size_t i = 0; i < startQueue_.size(); ++i) {
    Component* c = startQueue_[i];
    if (!c || c->destroyed_ || c->started_ || !c->isActiveAndEnabled()) continue;
    // Set before the call, so a Start that throws is not tried again every frame.
    c->started_ = true;
    CallHook(*c, "Start", [&] { c->Start(); });
  }
  // Components that were not active keep waiting.
  startQueue_.erase(std::remove_if(startQueue_.begin(), startQueue_.end(),
                                   [](Component* c) { return !c || c->destroyed_ || c->started_; }),
                    startQueue_.end());
}

void World::RunUpdates(uint32_t hook) {
  std::vector<Component*>& list = hook == kHookUpdate        ? updateList_
                                  : hook == kHookFixedUpdate ? fixedList_
                                                             : lateList_;
  const char* name = hook == kHookUpdate ? "Update" : hook == kHookFixedUpdate ? "FixedUpdate" : "LateUpdate";
  // Only the components present when the phase began; the list may grow meanwhile.
  size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    // A component that became live during this phase waits for its Start, and one that an earlier
    // hook disabled or destroyed is passed over at once.
    if (c->destroyed_ || !c->started_ || !c->live_) continue;
    CallHook(*c, name, [&] {
      if (hook == kHookUpdate)
        c->Update();
      else if (hook == kHookFixedUpdate)
        c->FixedUpdate();
      else
        c->LateUpdate();
    });
  }
}

// The frame -------------------------------------------------------------------------------------

void World::Step(float dt) {
  // One frame runs input, systems, Start hooks, fixed steps, Start hooks again, Update, due calls,
  // LateUpdate and end-of-frame work. Destruction and a requested scene load come after all of
  // these, so an object destroyed in Update still stays through LateUpdate.
  if (shutDown_) return;
  Scope scope(*this);
  // Time stands still rather than running backwards.
  if (dt < 0) dt = 0;
  time_.unscaledDeltaTime = dt;
  time_.unscaledTime += dt;
  time_.realtimeSinceStartup += dt;
  time_.deltaTime = dt * time_.timeScale;
  // Summed in double and only then rounded to float. Near 524288 seconds neighbouring floats lie
  // 0.0625 apart, so adding a frame of 0.016 to a float would change nothing.
  time_.timeAsDouble += time_.deltaTime;
  time_.time = static_cast<float>(time_.timeAsDouble);
  // The first frame sets the value; later ones move it a fifth of the way: from 0.02, a frame of
  // 0.03 gives 0.022.
  time_.smoothDeltaTime = time_.frameCount == 0
                              ? time_.deltaTime
                              : time_.smoothDeltaTime + (time_.deltaTime - time_.smoothDeltaTime) * 0.2f;
  time_.frameCount++;
  time_.timeSinceLevelLoad = static_cast<float>(time_.timeAsDouble - time_.levelLoadTime);

  input_->Poll(time_);
  // Walks a copy, as a system may add or remove systems from its own call.
  for (FrameSystem* s : std::vector<FrameSystem*>(systems_)) s->BeginFrame();

  RunStarts();
  // The cap keeps one long frame from causing a flood of fixed steps: with a maximum of 0.1 and a
  // step of 0.02, a frame of 2 seconds adds about five.
  fixedAccumulator_ += std::min(time_.deltaTime, time_.maximumDeltaTime);
  const float fixed = time_.fixedDeltaTime;
  // The small margin keeps rounding from putting off a step that is due. A step of zero would
  // never use up the accumulator, so it runs none.
  while (fixed > 0 && fixedAccumulator_ >= fixed - 1e-6f) {
    fixedAccumulator_ -= fixed;
    time_.fixedTime += fixed;
    // Inside the step deltaTime reads as the fixed step; the frame's own value must be back before
    // Update.
    float saved = time_.deltaTime;
    time_.deltaTime = fixed;
    time_.inFixedTimeStep = true;
    RunUpdates(kHookFixedUpdate);
    physics_->Step(fixed);
    scheduler_->RunFixedStep();
    time_.inFixedTimeStep = false;
    time_.deltaTime = saved;
  }

  // Gives components that came alive in the fixed steps their Start before this frame's Update.
  RunStarts();
  RunUpdates(kHookUpdate);
  scheduler_->RunDue();

  RunUpdates(kHookLateUpdate);
  scheduler_->RunEndOfFrame();

  ProcessDestroys();
  if (!pendingScene_.empty()) {
    // Cleared before the load, so a LoadScene call from the new scene's own hooks is kept for the
    // next frame.
    std::string scene = std::move(pendingScene_);
    pendingScene_.clear();
    DoLoadScene(scene);
  }
  for (FrameSystem* s : std::vector<FrameSystem*>(systems_)) s->EndFrame();
}

// Scenes ------------------------------------------------------------------------------------------

void World::RegisterScene(std::string name, SceneBuilder builder) {
  scenes_[std::move(name)] = std::move(builder);
}

void World::LoadScene(std::string name) {
  // Only noted here and carried out at the end of Step, so the calling object survives the call.
  // The last name given in a frame wins.
  pendingScene_ = std::move(name);
}

bool World::LoadSceneNow(const std::string& name) {
  Scope scope(*this);
  ProcessDestroys();
  return DoLoadSceneChecked(name);
}

void World::DoLoadScene(const std::string& name) {
  DoLoadSceneChecked(name);
}

bool World::DoLoadSceneChecked(const std::string& name) {
  // Only roots are tested, so an object below a persistent root stays with it.
  for (GameObject* root : RootObjects())
    if (!root->persistent_) ReallyDestroy(root);
  Compact();
  instances_.clear();
  activeScene_ = name;
  bool ok = BuildScene(name);
  sceneLoads_++;
  time_.levelLoadTime = time_.timeAsDouble;
  time_.timeSinceLevelLoad = 0;
  // Listeners are told even if the build failed. The copy lets a listener register another, which
  // is first called at the next load.
  for (auto& l : std::vector<std::function<void(const std::string&)>>(sceneListeners_)) l(name);
  return ok;
}

bool World::BuildScene(const std::string& name) {
  if (auto it = scenes_.find(name); it != scenes_.end()) {
    Batch batch(*this);
    // Copied because the builder may register scenes, even under its own name.
    SceneBuilder builder = it->second;
    builder(*this);
    return true;
  }
  std::string relative = "scenes/" + name + ".json";
  Json doc;
  std::string error;
  if (!ContentRegistry::ReadFile(*this, relative, doc, error)) {
    log_.Error(std::filesystem::exists(contentDir_ / relative) ? error : "No scene named " + name);
    return false;
  }
  ContentContext ctx{*this, relative};
  std::vector<GameObject*> built;
  {
    Batch batch(*this);
    if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array()) {
      ctx.where = "objects";
      ctx.Fail("expected a list of objects");
    } else {
      const Json& objects = doc["objects"];
      for (size_t i = 0; i < objects.size(); ++i)
        if (GameObject* g = content_->Build(objects[i], nullptr, ctx, "objects[" + std::to_string(i) + "]"))
          built.push_back(g);
    }
    for (auto& d : ctx.deferred) d();
    // This must happen while the batch is open: when it closes, it skips components of inactive
    // objects, so no Awake runs. The objects are destroyed after that.
    if (!ctx.errors.empty()) {
      // Nothing of a broken scene comes alive.
      for (GameObject* g : built) g->activeSelf_ = false, g->UpdateActiveInHierarchy(false);
    }
  }
  if (!ctx.errors.empty()) {
    for (auto& e : ctx.errors) log_.Error(e);
    for (GameObject* g : built) ReallyDestroy(g);
    Compact();
    return false;
  }
  return true;
}

void World::OnSceneLoaded(std::function<void(const std::string&)> listener) {
  sceneListeners_.push_back(std::move(listener));
}

// Services, systems, layers ---------------------------------------------------------------------

void World::AddSystem(FrameSystem* system) {
  if (std::find(systems_.begin(), systems_.end(), system) == systems_.end()) systems_.push_back(system);
}
void World::RemoveSystem(FrameSystem* system) {
  systems_.erase(std::remove(systems_.begin(), systems_.end(), system), systems_.end());
}

int World::NameToLayer(std::string_view name) const {
  for (size_t i = 0; i < layerNames_.size(); ++i)
    if (!layerNames_[i].empty() && layerNames_[i] == name) return static_cast<int>(i);
  return -1;
}

const std::string& World::LayerToName(int layer) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string kNone;  // immutable
  if (layer < 0 || layer >= 32) return kNone;
  return layerNames_[static_cast<size_t>(layer)];
}

void World::SetLayerName(int layer, std::string name) {
  if (layer >= 0 && layer < 32) layerNames_[static_cast<size_t>(layer)] = std::move(name);
}

// Unknown names add nothing. With the default names, "Water" and "UI" give bits 4 and 5, so 16 +
// 32 = 48.
uint32_t World::GetMask(std::initializer_list<std::string_view> names) const {
  uint32_t mask = 0;
  for (auto n : names)
    if (int l = NameToLayer(n); l >= 0) mask |= 1u << l;
  return mask;
}

}  // namespace vekt
