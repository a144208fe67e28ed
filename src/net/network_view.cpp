// Network views: identity, ownership, remote-call receivers and observed streams.
#include "platform/network.h"

namespace vekt {

namespace {
std::string Describe(const NetworkView& v) {
  return "view " + std::to_string(v.viewId()) + " (" + v.gameObject().name() + ")";
}

// None stands for a parameter that takes a value of whatever type, so error texts show it as
// "any".
std::string ParamName(NetType type) {
  return type == NetType::None ? "any" : std::string(NetTypeName(type));
}

// The separator goes in front of every entry but the first: two None parameters give "any, any",
// and an empty list gives an empty string.
std::string TypeList(const std::vector<NetType>& types) {
  std::string s;
  for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + ParamName(types[i]);
  return s;
}
}  // namespace

NetPlayer NetworkView::Owner() const {
  if (ownerActor_ == 0) return {};
  NetworkService* s = NetworkService::Of(world());
  return s ? s->PlayerByActor(ownerActor_) : NetPlayer{};
}

// Differs from Owner() for a view with owner actor 0: Owner() answers an empty player there, while
// this answers the room's master client, who runs unowned views.
NetPlayer NetworkView::Controller() const {
  NetworkService* s = NetworkService::Of(world());
  if (!s) return {};
  return ownerActor_ != 0 ? s->PlayerByActor(ownerActor_) : s->MasterClient();
}

// The local test comes first, so an object without a view id counts as ours even with no service
// or room. Everything else needs a joined room; outside one, a view with an id belongs to nobody
// here.
bool NetworkView::IsMine() const {
  if (!networked_ && viewId_ == 0) return true;  // a purely local object
  NetworkService* s = NetworkService::Of(world());
  if (!s || !s->InRoom()) return false;
  if (ownerActor_ == 0) return s->IsMasterClient();
  return ownerActor_ == s->LocalPlayer().ActorNumber();
}

// Awake hands the view to the service under its id, so the id has to be settled before that. Id 0
// is refused as well, which means an id once set cannot be cleared through here.
void NetworkView::SetSceneViewId(int32_t id) {
  if (networked_ || awoken()) {
    log().Error("The view id of " + gameObject().name() +
                " can only be set on a scene object before it wakes");
    return;
  }
  if (id < 1 || id > kMaxSceneViewId) {
    log().Error("Scene view ids run from 1 to " + std::to_string(kMaxSceneViewId) + "; " +
                std::to_string(id) + " given for " + gameObject().name());
    return;
  }
  viewId_ = id;
}

// Setting networked_ makes Awake skip the scene registration and locks SetSceneViewId. registered_
// is set here because Awake will not register this view, and OnDestroy needs it to tell the
// service to forget the view.
void NetworkView::AssignNetworked(int32_t viewId, int32_t ownerActor, std::string templateName,
                                  NetValues data) {
  viewId_ = viewId;
  ownerActor_ = ownerActor;
  networked_ = true;
  registered_ = true;
  templateName_ = std::move(templateName);
  instantiationData_ = std::move(data);
}

void NetworkView::Awake() {
  // Components are collected only when none were added by hand; one AddObserved call before waking
  // turns this off. The order found here is the order in which Serialize writes and reads, so it
  // has to be the same on all ends.
  if (observed_.empty() && autoObserve)
    for (Component* c : gameObject().GetComponents<Component>())
      if (dynamic_cast<NetObservable*>(c)) observed_.push_back(Ref<Component>(c));
  if (networked_ || viewId_ == 0) return;
  if (NetworkService* s = NetworkService::Of(world())) s->RegisterSceneView(*this);
}

void NetworkView::OnDestroy() {
  if (!registered_) return;
  // Cleared before the service is told, so a second call returns at once and the view is forgotten
  // no more than once.
  registered_ = false;
  if (NetworkService* s = NetworkService::Of(world())) s->ForgetView(*this);
}

void NetworkView::SendRpc(std::string_view method, const RpcSend& to, NetValues args) {
  NetworkService* s = NetworkService::Of(world());
  if (!s) {
    log().Error("No networking service for the call \"" + std::string(method) + "\"");
    return;
  }
  s->SendRpc(*this, method, to, std::move(args));
}

// A handler whose owner is gone does not count, the same test Deliver uses to pick its receivers.
bool NetworkView::HasRpc(std::string_view method) const {
  for (const Handler& h : handlers_)
    if (h.name == method && h.owner) return true;
  return false;
}

void NetworkView::Deliver(std::string_view method, const NetValues& args, const NetMessageInfo& info) {
  NetworkService* service = NetworkService::Of(world());
  if (!service) return;
  // Receivers run in registration order; copies, since a receiver may register or destroy.
  std::vector<Handler> run;
  for (const Handler& h : handlers_)
    if (h.name == method && h.owner) run.push_back(h);
  if (run.empty()) {
    log().Error("The call \"" + std::string(method) + "\" has no receiver on " + Describe(*this));
    return;
  }
  for (const Handler& h : run) {
    // Tested again because an earlier receiver in this same loop may have destroyed this one's
    // owner after the list was built.
    if (!h.owner) continue;
    // Checked before invoke, and a mismatch drops the call for this receiver only; others
    // registered under the same name still get their turn.
    if (args.size() != h.params.size()) {
      log().Error("The call \"" + std::string(method) + "\" on " + Describe(*this) + " came with " +
                  std::to_string(args.size()) + " arguments, its receiver takes " +
                  std::to_string(h.params.size()) + " (" + TypeList(h.params) + "); dropped");
      continue;
    }
    // Filled in by invoke with the zero-based position of the argument that did not fit; the
    // message adds one, so bad = 0 is reported as argument 1.
    size_t bad = 0;
    if (!h.invoke(args, info, *service, bad))
      log().Error("The call \"" + std::string(method) + "\" on " + Describe(*this) + ": argument " +
                  std::to_string(bad + 1) + " is " + std::string(NetTypeName(args[bad].type())) +
                  ", its receiver takes " + ParamName(h.params[bad]) + "; dropped");
  }
}

// A null component is ignored silently. Duplicates are not filtered, so a component added twice
// takes two turns in the stream.
void NetworkView::AddObserved(Component* component) {
  if (!component) return;
  if (!dynamic_cast<NetObservable*>(component)) {
    log().Error("A component of " + component->gameObject().name() + " is observed by " +
                gameObject().name() + " but does not write a stream");
    return;
  }
  observed_.push_back(Ref<Component>(component));
}

bool NetworkView::Serialize(NetStream& stream, const NetMessageInfo& info) {
  // Iterates over a copy, since a component's callback may call AddObserved and so reallocate
  // observed_ during the loop.
  for (const Ref<Component>& c : std::vector<Ref<Component>>(observed_)) {
    if (!c) continue;
    auto* o = dynamic_cast<NetObservable*>(c.get());
    if (!o) continue;
    try {
      o->OnSerializeView(stream, info);
    } catch (const NetInvalidCast& e) {
      // All components share one stream with nothing marking where each one's values begin. After
      // a wrong read the position can no longer be relied on, so the remaining components are
      // skipped and the caller gets false.
      log().Error("Invalid cast reading the stream of " + Describe(*this) + ": " + e.what());
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Streams

void NetStream::Fail(NetType expected) const {
  // next_ counts from zero and the text from one, so next_ = 2 is reported as value 3. The size
  // test below has to precede the last branch, which indexes values_[next_].
  std::string what =
      "value " + std::to_string(next_ + 1) + " should be " + std::string(NetTypeName(expected));
  if (writing_)
    what += ", but the stream is being written";
  else if (next_ >= values_.size())
    what += ", but the update has only " + std::to_string(values_.size()) + " values";
  else
    what += ", but it is " + std::string(NetTypeName(values_[next_].type()));
  throw NetInvalidCast(what);
}

// ---------------------------------------------------------------------------------------------
// Smoothers

void PositionSmoother::Serialize(const Vector3& current, NetStream& stream, const NetMessageInfo& info) {
  // Nothing is sent or consumed when switched off. Writer and reader need the same setting, or
  // later values in the stream are read out of place.
  if (!settings_.synchronize) return;
  if (stream.IsWriting()) {
    stream.SendNext(current);
    return;
  }
  // Reading comes before any field changes, because a value of the wrong type throws and must
  // leave the last two samples intact.
  Vector3 p = stream.ReceiveNext<Vector3>();
  previous_ = last_;
  previousTime_ = lastTime_;
  last_ = p;
  lastTime_ = info.sentServerTime;
  // Stops at 2, which is all the code distinguishes: 0 means no target yet, 1 a target without
  // velocity, 2 a pair to derive velocity from.
  if (count_ < 2) count_++;
}

Vector3 PositionSmoother::estimatedVelocity() const {
  if (count_ < 2) return {0, 0, 0};
  double dt = lastTime_ - previousTime_;
  // Guards the division against two updates with equal or nearly equal stamps, and against a stamp
  // older than the one before. Otherwise, moving from x = 1 at 10.0 s to x = 2 at 10.1 s gives 10
  // units per second.
  if (dt <= 1e-4) return {0, 0, 0};
  return (last_ - previous_) / static_cast<float>(dt);
}

Vector3 PositionSmoother::Smooth(const Vector3& current, float dt, double networkTime, int sendRate) const {
  if (count_ == 0 || !settings_.synchronize) return current;
  Vector3 target = last_;
  // Seconds since the last sample was sent, capped so that a silent sender does not drift away
  // without end. With a cap of 0.5, a sample from 10.1 s seen at 10.3 s is carried 0.2 s ahead,
  // and one seen at 12 s only 0.5 s.
  double ahead = std::min<double>(networkTime - lastTime_, settings_.maxExtrapolationTime);
  if (ahead > 0) {
    switch (settings_.extrapolate) {
      case PositionSmoothing::Extrapolate::Disabled:
        break;
      case PositionSmoothing::Extrapolate::FromLastUpdates:
        target += estimatedVelocity() * static_cast<float>(ahead);
        break;
      case PositionSmoothing::Extrapolate::FixedSpeed: {
        Vector3 dir = math::Normalize(estimatedVelocity());
        target += dir * settings_.extrapolateSpeed * static_cast<float>(ahead);
        break;
      }
    }
  }
  // Measured against the extrapolated target, not the last received position.
  if (settings_.teleportEnabled && math::Distance(current, target) > settings_.teleportDistance)
    return target;
  switch (settings_.interpolate) {
    case PositionSmoothing::Interpolate::Disabled:
      return target;
    case PositionSmoothing::Interpolate::FixedSpeed:
      return math::MoveTowards(current, target, settings_.interpolateSpeed * dt);
    case PositionSmoothing::Interpolate::EstimatedSpeed: {
      // At least fast enough to cover the gap before the next update arrives.
      float speed = std::max(math::Length(estimatedVelocity()),
                             math::Distance(current, target) * static_cast<float>(sendRate));
      return math::MoveTowards(current, target, speed * dt);
    }
    case PositionSmoothing::Interpolate::Lerp:
      // The fraction is taken of the gap that remains: speed 5 and a 0.02 s frame cover a tenth of
      // it, so the motion slows near the target.
      return math::Lerp(current, target, settings_.lerpSpeed * dt);
  }
  return target;
}

Vector3 PositionSmoother::UpdatePosition(const Vector3& current) const {
  World* w = World::Current();
  if (!w) return current;
  NetworkService* s = NetworkService::Of(*w);
  // Without a service the network time is 0, which keeps a sample with a positive stamp from being
  // extrapolated, and the send rate falls back to the settings' default.
  return Smooth(current, w->time().deltaTime, s ? s->Time() : 0.0,
                s ? s->SendRate() : NetworkSettings{}.sendRate);
}

void RotationSmoother::Serialize(const Quaternion& current, NetStream& stream, const NetMessageInfo&) {
  if (!settings_.synchronize) return;
  if (stream.IsWriting()) {
    stream.SendNext(current);
    return;
  }
  target_ = stream.ReceiveNext<Quaternion>();
  // Set only after a rotation was read, so Smooth leaves the object alone instead of turning it
  // towards the initial target_.
  has_ = true;
}

Quaternion RotationSmoother::Smooth(const Quaternion& current, float dt) const {
  if (!has_ || !settings_.synchronize) return current;
  switch (settings_.interpolate) {
    case RotationSmoothing::Interpolate::Disabled:
      return target_;
    case RotationSmoothing::Interpolate::RotateTowards:
      return math::RotateTowards(current, target_, settings_.rotateTowardsSpeed * dt);
    case RotationSmoothing::Interpolate::Lerp:
      return math::Slerp(current, target_, settings_.lerpSpeed * dt);
  }
  return target_;
}

Quaternion RotationSmoother::UpdateRotation(const Quaternion& current) const {
  World* w = World::Current();
  return w ? Smooth(current, w->time().deltaTime) : current;
}

}  // namespace vekt
