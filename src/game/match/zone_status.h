// A top-down view of the safe zone as one client sees it, for programs that run a match without a
// screen: the stage, the target, the time to the next stage and how many participants are outside.
//
//   if (auto status = ReadZoneStatus(world)) std::puts(FormatZoneStatus(*status).c_str());
#pragma once

#include <optional>
#include <string>

#include "platform/engine.h"

namespace vekt {

struct ZoneStatus {
  int stagesReceived = 0;  // 0 before the first stage; 7 once the last one has come
  int stageCount = 7;
  bool visible = false;
  bool moving = false;   // the zone is moving toward the target
  bool waiting = false;  // the master holds its zone for the stage's wait
  bool master = false;
  Vector3 centre{0, 0, 0};        // the zone now
  float diameter = 0;             // the zone now
  Vector3 targetCentre{0, 0, 0};  // the current stage's target
  float targetDiameter = 0;
  // Seconds until the master chooses the next stage; exact on the master, an estimate elsewhere (it
  // assumes the master's frame time equals this client's). Negative when no stage is left.
  float secondsToNextStage = -1;
  int damagePerCheck = 0;
  int participants = 0;  // registered by the zone check
  int outside = 0;       // found outside by its last check
};

// The status of `world`'s zone; nothing when its scene has none.
std::optional<ZoneStatus> ReadZoneStatus(World& world);

// One line: "zone stage 2/7 moving, target (12.0, -40.5) diameter 500 (now 610), next stage in 245 s,
// damage 3, outside 1/4".
std::string FormatZoneStatus(const ZoneStatus& status);

}  // namespace vekt
