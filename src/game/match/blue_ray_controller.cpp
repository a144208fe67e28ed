#include "game/match/blue_ray_controller.h"

#include <cmath>
#include <limits>
#include <string>

#include "game/match/game_data.h"
#include "game/match/safe_distance_mapper.h"

namespace vekt {

// ---------------------------------------------------------------------------------------------
// ZoneStepper

int64_t ZoneStepper::StepsFor(const Vector3& from, const Vector3& to, float stepLength) {
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  double dist = math::Distance(from, to);
  if (dist == 0) return 0;
  if (!(stepLength > 0)) return kNever;
  double ratio = dist / stepLength;
  if (!(ratio < 1e18)) return kNever;
  // A thousandth of a step of slack: speeds are sent as distance ÷ steps in single precision, and
  // the rounding must not cost a whole extra frame.
  int64_t steps = static_cast<int64_t>(std::ceil(ratio - 1e-3));
  return steps < 1 ? 1 : steps;
}

Vector3 ZoneStepper::Step(const Vector3& current, const Vector3& target, float stepLength) {
  if (!active_ || target != to_ || current != last_ || stepLength != length_) {
    active_ = true;
    from_ = current;
    to_ = target;
    length_ = stepLength;
    done_ = 0;
    total_ = StepsFor(current, target, stepLength);
  }
  if (done_ < total_) ++done_;
  if (done_ >= total_) {
    last_ = to_;
    return last_;
  }
  double dist = math::Distance(from_, to_);
  double t = length_ > 0 ? static_cast<double>(done_) * length_ / dist : 0.0;
  last_ = from_ + (to_ - from_) * static_cast<float>(t);
  return last_;
}

// ---------------------------------------------------------------------------------------------
// BlueRayController

std::vector<int32_t> BlueRayController::StageSizes(int32_t maxRadius) {
  const float fractions[kStages] = {0.75f, 0.5f, 0.25f, 0.1f, 0.05f, 0.025f, 0.0f};
  std::vector<int32_t> sizes;
  sizes.reserve(kStages);
  for (float f : fractions) sizes.push_back(static_cast<int32_t>(static_cast<float>(maxRadius) * f));
  return sizes;
}

bool BlueRayController::isMaster() const {
  NetworkService* n = NetworkService::Of(world());
  return n && n->IsMasterClient();
}

void BlueRayController::Awake() {
  if (!m_Renderer) m_Renderer = GetComponent<Renderer>();
  if (m_Renderer) m_Renderer->setEnabled(false);
  if (!m_NetworkView) m_NetworkView = GetComponent<NetworkView>();
  if (!m_SafeDistanceMapper) m_SafeDistanceMapper = GetComponent<SafeDistanceMapper>();
  if (m_NetworkView) {
    m_NetworkView->RegisterRpc("SetZoneCenter", this, &BlueRayController::SetZoneCenter);
    m_NetworkView->RegisterRpc("SyncZoneStage", this, &BlueRayController::SyncZoneStage);
  } else {
    log().Error("The safe zone has no network view: its stages reach no other client");
  }
  if (NetworkService* n = NetworkService::Of(world())) n->AddCallbackTarget(this);
}

void BlueRayController::OnDestroy() {
  if (NetworkService* n = NetworkService::Of(world())) n->RemoveCallbackTarget(this);
}

// The master tells a newcomer the stage under way. A stage it has sent and not yet seen back reached
// the relay after the newcomer's join (else it would have come back before the newcomer's entry), so
// the newcomer gets that one too: it is the one told, with its place in the count.
void BlueRayController::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!isMaster() || !m_NetworkView || (ZoneToSet == 0 && !stagePending_)) return;
  const Stage stage =
      stagePending_ ? Stage{CircleCenter, CircleRadius, ScaleSpeed, MoveSpeed, TimeIndex} : lastStage_;
  const int32_t stages = ZoneToSet + (stagePending_ ? 1 : 0);
  m_NetworkView->RPC("SyncZoneStage", Rpc::To(player), stage.center, stage.radius, stage.scaleSpeed,
                     stage.moveSpeed, stage.index, stages, transform().position(), transform().localScale());
}

void BlueRayController::SyncZoneStage(Vector3 Center, Vector3 Radius, float scaleSpeed, float moveSpeed,
                                      int32_t index, int32_t stages, Vector3 position, Vector3 scale,
                                      const NetMessageInfo& info) {
  if (!info.sender.IsMasterClient()) {
    log().Warning("A zone stage from " + info.sender.NickName() +
                  ", who is not the master client, was dropped");
    return;
  }
  // Already as far (the stage came live as well); a count outside the table is no stage of ours.
  if (stages <= ZoneToSet || stages > kStages) return;
  if (m_Renderer) m_Renderer->setEnabled(true);
  firstStageDue_ = true;
  transform().setPosition(position);
  transform().setLocalScale(scale);
  scaleStepper_.Reset();
  moveStepper_.Reset();
  const int32_t before = ZoneToSet;
  ZoneToSet = stages - 1;
  ApplyStage(Center, Radius, scaleSpeed, moveSpeed, index);
  if (ZoneToSet == stages - 1) ZoneToSet = before;  // the stage was dropped: nothing changes
}

void BlueRayController::Start() {
  if (MaxRadius == 0) {
    if (const SceneInfo* map = kz_GameData::Of(world()).GetSceneInfo(world().activeScene()))
      MaxRadius = static_cast<int32_t>(map->MaxRadius);
  }
  if (!Airplane) Airplane.Set(FindInterface<IZoneAirplane>(world()));
  Range = StageSizes(MaxRadius);
  startedAt_ = world().time().timeAsDouble;
  Invoke("SetCircleInMap", kFirstStageDelay, [this] {
    firstStageDue_ = true;
    SetCircleInMap();
  });
  TimeIndex = -1;
}

void BlueRayController::SetCircleInMap() {
  if (m_Renderer) m_Renderer->setEnabled(true);
  if (!isMaster() || ZoneToSet > static_cast<int32_t>(Range.size()) - 1) return;
  TimeIndex += 1;

  Random& random = world().random();
  float rx = random.Range(-1.0f, 1.0f);
  float rz = random.Range(-1.0f, 1.0f);
  float f = random.Range(0.01f, 0.25f);
  float d = static_cast<float>(Range[static_cast<size_t>(ZoneToSet)]);
  // The offset lies in a square, at most a quarter of the new diameter along each axis.
  CircleCenter = transform().position() + Vector3(rx, 0, rz) * d * f;
  CircleRadius = Vector3(d, 1000, d);
  ScaleSpeed = math::Distance(CircleRadius, transform().localScale()) / 1000.0f;
  MoveSpeed = math::Distance(transform().position(), CircleCenter) / 1000.0f;

  stagePending_ = true;  // until the stage comes back (or is applied at once below)
  if (m_NetworkView && NetworkService::Of(world()) && NetworkService::Of(world())->InRoom())
    m_NetworkView->RPC("SetZoneCenter", Rpc::All(), CircleCenter, CircleRadius, ScaleSpeed, MoveSpeed,
                       TimeIndex);
  else
    ApplyStage(CircleCenter, CircleRadius, ScaleSpeed, MoveSpeed, TimeIndex);
}

void BlueRayController::SetZoneCenter(Vector3 Center, Vector3 Radius, float scaleSpeed, float moveSpeed,
                                      int32_t index, const NetMessageInfo& info) {
  // Stages are the master's to choose; the view is a scene view the master controls.
  if (!info.sender.IsMasterClient()) {
    log().Warning("A zone stage from " + info.sender.NickName() +
                  ", who is not the master client, was dropped");
    return;
  }
  ApplyStage(Center, Radius, scaleSpeed, moveSpeed, index);
}

void BlueRayController::ApplyStage(const Vector3& center, const Vector3& radius, float scaleSpeed,
                                   float moveSpeed, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(ZoneSpeed.size()) ||
      index >= static_cast<int32_t>(ZoneDamage.size())) {
    log().Warning("A zone stage with index " + std::to_string(index) +
                  " outside the stage table was dropped");
    return;
  }
  lastStage_ = Stage{center, radius, scaleSpeed, moveSpeed, index};
  CircleSlowing = ZoneSpeed[static_cast<size_t>(index)];
  if (m_SafeDistanceMapper) m_SafeDistanceMapper->Damage = ZoneDamage[static_cast<size_t>(index)];
  CircleCenter = center;
  CircleRadius = radius;
  // A slowing of 0 makes the speeds infinite: the move then completes in one frame.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  ScaleSpeed = CircleSlowing == 0 ? kInf : scaleSpeed / static_cast<float>(CircleSlowing);
  MoveSpeed = CircleSlowing == 0 ? kInf : moveSpeed / static_cast<float>(CircleSlowing);
  ZoneToSet += 1;
  stagePending_ = false;
  stageReceivedAt_ = world().time().timeAsDouble;
  if (IZoneAirplane* plane = Airplane.get()) plane->DropCrateInitialized(ZoneToSet);
  StartRoutine = true;
}

void BlueRayController::Update() {
  // The master waits the stage's time before its own zone moves.
  if (TimeLeft != 0 && isMaster()) {
    if (TimeLeft > 0)
      TimeLeft -= world().time().deltaTime;
    else
      TimeLeft = 0;
    return;
  }
  TakeOverRestingZone();
  Move();
}

// A master that took over while every zone rested (the old master left during its wait) would see no
// move end and so never choose again: it chooses the next stage itself. The same holds for the first
// stage when the old master was lost before choosing it and this client's first-stage call has passed
// (it was not the master then): the new master chooses it, and every zone moves at once, as with the
// first stage of any match.
void BlueRayController::TakeOverRestingZone() {
  const bool first = ZoneToSet == 0;
  if (StartRoutine || stagePending_ || (first && !firstStageDue_) ||
      ZoneToSet > static_cast<int32_t>(Range.size()) - 1 || !isMaster())
    return;
  log().Info(
      first ? "The zone's first stage is overdue; this client, the new master, chooses it"
            : "The zone rests without a stage to come; this client, the new master, chooses the next one");
  SetCircleInMap();
  if (!first && TimeIndex >= 0 && TimeIndex < static_cast<int32_t>(Time.size()))
    TimeLeft = Time[static_cast<size_t>(TimeIndex)];
}

void BlueRayController::Move() {
  if (!StartRoutine) return;
  StartRoutine = false;
  Transform& t = transform();
  if (t.localScale() != CircleRadius) {
    t.setLocalScale(scaleStepper_.Step(t.localScale(), CircleRadius, ScaleSpeed));
    StartRoutine = true;
  }
  if (t.position() != CircleCenter) {
    t.setPosition(moveStepper_.Step(t.position(), CircleCenter, MoveSpeed));
    StartRoutine = true;
    return;
  }
  if (StartRoutine) return;

  // Target reached in both respects. On the master this chooses the next stage (whose call runs at
  // once and starts the next move) and arms the wait of the stage just chosen.
  SetCircleInMap();
  if (isMaster() && TimeIndex >= 0 && TimeIndex < static_cast<int32_t>(Time.size()))
    TimeLeft = Time[static_cast<size_t>(TimeIndex)];
}

}  // namespace vekt
