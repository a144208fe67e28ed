// The client's instantiation: networked objects made from templates, their view ids, their destruction.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/client_impl.h"

namespace vekt {

// Creates `name` and numbers its views from the id that `allocate` gives for their count (false:
// no ids, nothing created). `expected` is the sender's count (0 for a local creation).
GameObject* NetworkService::Impl::Create(const std::string& name, const Vector3& pos, const Quaternion& rot,
                                         int32_t expected, int32_t owner, const NetValues& data,
                                         const std::function<bool(int32_t, int32_t&)>& allocate,
                                         int32_t& first, int32_t& count) {
  GameObject* go = nullptr;
  {
    // The batch stays open until the views have their ids, owner and data.
    World::Batch batch(world);
    go = world.Instantiate(name, pos, rot);
    if (!go) return nullptr;
    std::vector<NetworkView*> vs = go->GetComponentsInChildren<NetworkView>(true);
    // A template without a view gets one on its root, so there is at least one to number.
    if (vs.empty()) vs.push_back(&go->AddComponent<NetworkView>());
    count = static_cast<int32_t>(vs.size());
    // Both sides pair views with ids by position. With 3 views here and 2 at the sender, the first
    // two get ids and the third gets none; with 2 here and 3 there, the sender's last id has no
    // view here.
    if (expected > 0 && expected != count) {
      log().Warning("The template " + name + " has " + std::to_string(count) + " network views here, " +
                    std::to_string(expected) + " on the sender's side");
      count = std::min(count, expected);
    }
    // The ids are asked for only now because the count is known from the finished object; if there
    // are none, that object is removed again.
    if (!allocate(count, first)) {
      log().Error("No free view ids for " + name);
      world.DestroyImmediate(go);
      return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
      int32_t id = first + i;
      // The newest object wins an id: the old view is detached and its map entry overwritten
      // below, while its object is not destroyed here.
      if (NetworkView* old = View(id)) {
        log().Warning("View id " + std::to_string(id) + " was still in use by " + old->gameObject().name());
        old->Detach();
      }
      vs[i]->AssignNetworked(id, owner, name, data);
      views[id] = vs[i];
    }
  }
  return go;
}

// Finds `count` consecutive free ids in the block that belongs to the local actor, so clients need
// not agree on ids with each other. If kViewsPerActor were 1000, actor 3 would number from 3001.
bool NetworkService::Impl::AllocatePlayerViews(int32_t count, int32_t& first) {
  const int32_t base = local->actor * net::kViewsPerActor;
  for (int attempt = 0; attempt < net::kViewsPerActor; ++attempt) {
    // Starts again at 1 when the run would reach the end of the block; 0 is not used as a sequence
    // number.
    if (nextViewSeq + count >= net::kViewsPerActor) nextViewSeq = 1;
    int32_t candidate = base + nextViewSeq;
    bool free = true;
    for (int32_t i = 0; i < count && free; ++i) free = !View(candidate + i);
    // A taken id moves the start by one. For 2 views from 5 with 6 in use, the starts 5 and 6 fail
    // and 7 is tried next.
    nextViewSeq += free ? count : 1;
    if (free) {
      first = candidate;
      return true;
    }
  }
  return false;
}

// Unregisters every view under the root and then destroys the root, so any view of an object
// brings all of it down. The ids stop resolving at once, even while the object still waits for its
// destruction.
void NetworkService::Impl::DestroyViewObject(NetworkView& v) {
  GameObject& root = v.transform().root().gameObject();
  for (NetworkView* child : root.GetComponentsInChildren<NetworkView>(true)) {
    auto it = views.find(child->viewId());
    // The entry is erased only if it is this view's own; the id may have passed to another view.
    if (it != views.end() && it->second == child) views.erase(it);
    child->Detach();
  }
  if (!root.destroyPending()) world.Destroy(&root);
}

// Creates the object here first, then sends the ids it got, which receivers use as they are. The
// expected count is 0 because there is no sender to compare with.
GameObject* NetworkService::Instantiate(std::string_view templateName, const Vector3& position,
                                        const Quaternion& rotation, NetValues data) {
  Impl& m = *impl_;
  std::string name(templateName);
  if (!m.InRoom()) {
    m.log().Error("Cannot create " + name + " over the network outside a room");
    return nullptr;
  }
  int32_t first = 0, count = 0;
  auto allocate = [&m](int32_t n, int32_t& f) { return m.AllocatePlayerViews(n, f); };
  GameObject* go = m.Create(name, position, rotation, 0, m.local->actor, data, allocate, first, count);
  if (!go) return nullptr;
  m.out.clear();
  net::EncodeInstantiate(m.out, first, count, false, name, position, rotation, data);
  m.Send();
  return go;
}

// Like Instantiate, but for the master client alone, with owner 0 and ids from the room's shared
// counter.
GameObject* NetworkService::InstantiateRoomObject(std::string_view templateName, const Vector3& position,
                                                  const Quaternion& rotation, NetValues data) {
  Impl& m = *impl_;
  std::string name(templateName);
  if (!m.InRoom() || !IsMasterClient()) {
    m.log().Error("Only the master client creates room objects (" + name + ")");
    return nullptr;
  }
  int32_t first = 0, count = 0;
  auto allocate = [&m](int32_t n, int32_t& f) {
    f = m.room->nextRoomViewId;
    // Room ids stay below kViewsPerActor, where actor 1's block begins. With two ids left, a
    // request for 2 succeeds and one for 3 fails without moving the counter.
    if (f + n > net::kViewsPerActor) return false;
    m.room->nextRoomViewId = f + n;
    return true;
  };
  GameObject* go = m.Create(name, position, rotation, 0, 0, data, allocate, first, count);
  if (!go) return nullptr;
  m.out.clear();
  net::EncodeInstantiate(m.out, first, count, true, name, position, rotation, data);
  m.Send();
  return go;
}

// Destroys the whole hierarchy `object` belongs to, here and on the other clients. The root must
// carry a registered view, and this client must control it or be the master.
bool NetworkService::Destroy(GameObject& object) {
  Impl& m = *impl_;
  NetworkView* v = object.transform().root().gameObject().GetComponent<NetworkView>();
  if (!v || !m.View(v->viewId())) {
    m.log().Error("Cannot destroy " + object.name() + " over the network: it is not a networked object");
    return false;
  }
  if (!m.InRoom()) {
    m.log().Error("Cannot destroy " + object.name() + " over the network outside a room");
    return false;
  }
  if (!v->IsMine() && !IsMasterClient()) {
    m.log().Error("Cannot destroy " + object.name() + " over the network: it belongs to actor " +
                  std::to_string(v->ownerActorNr()));
    return false;
  }
  // Read before the views are detached; this one id is enough for receivers, who also destroy from
  // the root.
  int32_t id = v->viewId();
  m.DestroyViewObject(*v);
  m.out.clear();
  net::EncodeDestroy(m.out, id);
  m.Send();
  return true;
}

NetworkView* NetworkService::GetView(int32_t viewId) const {
  return impl_->View(viewId);
}

// Here the first holder keeps the id, unlike in Create, and a second view is turned away.
// Registering the same view again is harmless.
void NetworkService::RegisterSceneView(NetworkView& view) {
  Impl& m = *impl_;
  if (NetworkView* other = m.View(view.viewId()); other && other != &view) {
    m.log().Error("View id " + std::to_string(view.viewId()) + " of " + view.gameObject().name() +
                  " is already used by " + other->gameObject().name());
    return;
  }
  m.views[view.viewId()] = &view;
  view.registered_ = true;
}

// Removes the entry only while it still points to this view, so a view that lost its id to a newer
// one does not unregister its successor.
void NetworkService::ForgetView(NetworkView& view) {
  auto it = impl_->views.find(view.viewId());
  if (it != impl_->views.end() && it->second == &view) impl_->views.erase(it);
}

}  // namespace vekt
