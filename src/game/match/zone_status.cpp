#include "game/match/zone_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/match/blue_ray_controller.h"
#include "game/match/safe_distance_mapper.h"

namespace vekt {

namespace {

// Frames the master's zone needs for a stage: its speeds are distance ÷ 1000 ÷ the stage's slowing.
float MasterMoveFrames(const BlueRayController& zone) {
  return 1000.0f * static_cast<float>(std::max(zone.CircleSlowing, 0));
}

float SecondsToNextStage(const BlueRayController& zone, const World& world) {
  const Time& time = world.time();
  const double now = time.timeAsDouble;
  if (zone.ZoneToSet >= static_cast<int>(zone.Range.size())) return -1;
  if (zone.ZoneToSet == 0)
    return static_cast<float>(std::max(0.0, zone.startedAt() + BlueRayController::kFirstStageDelay - now));
  const float frame = time.smoothDeltaTime > 0 ? time.smoothDeltaTime : time.deltaTime;
  if (zone.isMaster()) {
    // Exact: the wait left, then the frames the move still needs.
    int64_t scaleSteps =
        ZoneStepper::StepsFor(zone.transform().localScale(), zone.CircleRadius, zone.ScaleSpeed);
    int64_t moveSteps = ZoneStepper::StepsFor(zone.transform().position(), zone.CircleCenter, zone.MoveSpeed);
    double steps = static_cast<double>(std::max(scaleSteps, moveSteps));
    return static_cast<float>(std::max(0.0f, zone.TimeLeft) + steps * frame);
  }
  // Elsewhere: the master waits the stage's time (none for the stage its timer chose), then moves.
  const int index = zone.ZoneToSet - 1;
  float wait = 0;
  if (index > 0 && index < static_cast<int>(zone.Time.size())) wait = zone.Time[static_cast<size_t>(index)];
  double due = zone.stageReceivedAt() + wait + MasterMoveFrames(zone) * frame;
  return static_cast<float>(std::max(0.0, due - now));
}

}  // namespace

std::optional<ZoneStatus> ReadZoneStatus(World& world) {
  World::Scope scope(world);
  // The zone once found, not a search of the scene on every call (the autopilot asks every frame);
  // looked for again when that one is not active.
  BlueRayController* zone = world.Instance<BlueRayController>();
  if (zone && !zone->gameObject().activeInHierarchy()) zone = world.FindObjectOfType<BlueRayController>();
  if (!zone) return std::nullopt;
  ZoneStatus s;
  s.stagesReceived = zone->ZoneToSet;
  s.stageCount = static_cast<int>(zone->Range.size());
  s.visible = zone->m_Renderer && zone->m_Renderer->enabled();
  s.master = zone->isMaster();
  s.waiting = s.master && zone->StartRoutine && zone->TimeLeft != 0;
  s.moving = zone->StartRoutine && !s.waiting;
  s.centre = zone->transform().position();
  s.diameter = zone->transform().localScale().x;
  s.targetCentre = s.stagesReceived > 0 ? zone->CircleCenter : s.centre;
  s.targetDiameter = s.stagesReceived > 0 ? zone->CircleRadius.x : s.diameter;
  s.secondsToNextStage = SecondsToNextStage(*zone, world);
  if (SafeDistanceMapper* check = zone->m_SafeDistanceMapper.get()) {
    s.damagePerCheck = check->Damage;
    s.participants = static_cast<int>(check->OthersActorsInScene.size());
    s.outside = check->outsideAtLastCheck();
  }
  return s;
}

std::string FormatZoneStatus(const ZoneStatus& s) {
  char next[48];
  if (s.secondsToNextStage < 0)
    std::snprintf(next, sizeof next, "last stage");
  else
    std::snprintf(next, sizeof next, "next stage in %.0f s", std::ceil(s.secondsToNextStage));
  char line[256];
  std::snprintf(
      line, sizeof line,
      "zone stage %d/%d%s, target (%.1f, %.1f) diameter %.0f (now %.0f), %s, damage %d, outside %d/%d",
      s.stagesReceived, s.stageCount,
      s.waiting   ? " waiting"
      : s.moving  ? " moving"
      : s.visible ? ""
                  : " hidden",
      s.targetCentre.x, s.targetCentre.z, s.targetDiameter, s.diameter, next, s.damagePerCheck, s.outside,
      s.participants);
  return line;
}

}  // namespace vekt
