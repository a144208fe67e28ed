// The safe zone of a battle-royale map: one scene object whose mesh is a vertical cylinder. The
// object's horizontal local scale is the zone's diameter and its position the zone's centre.
//
// The zone shrinks through seven stages. The master client chooses each stage's target centre and
// size (SetCircleInMap) and broadcasts it with "SetZoneCenter"; every client, the master too, then
// moves its own copy of the zone toward the target by a fixed step per frame (not per second). A new
// stage also sets the damage of the zone check (SafeDistanceMapper) and asks the airplane for a crate
// flight.
//
// Timing, as it follows from the above:
//   - 30 s after the object starts the zone shows on every client and the master chooses stage 0.
//   - The master chooses the next stage when its own zone has finished the current move; every client
//     receives it at that moment and starts moving at once, while the master first waits the stage's
//     `Time` entry. From stage 1 on the master's zone therefore trails the others by one wait, and each
//     client's zone check measures against its own copy.
//   - A move takes 1000 × the stage's `ZoneSpeed` frames on the master (2000 with the defaults),
//     whatever the distances; a client that starts from another pose (a late joiner) takes as many
//     frames as its distance needs at the master's speeds.
//   - A new master knows none of the old master's stage indices: its next stage takes the next size
//     but index 0 (damage and wait of the first stage). A new master whose zone was resting (the old
//     master left during its wait) chooses the next stage at once; so does one named after its own
//     first-stage delay passed with no first stage (the old master was lost before choosing it).
//   - A player who enters the room under way gets the current stage from the master ("SyncZoneStage",
//     to that player alone: the stage, how many stages have come, and the master's zone pose), and its
//     zone moves from that pose toward the target.
#pragma once

#include <cstdint>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/presentation.h"

namespace vekt {

class SafeDistanceMapper;

// A straight-line move from one pose toward a target by a fixed distance per step. Each step is
// computed from the start of the move (no running sum), so the move ends exactly on the target after
// ceil(distance / step) steps and never stalls on a step too small for the coordinates.
class ZoneStepper {
 public:
  // The next value from `current`. A `current` that is not where the last step left the value (a new
  // target, or a value changed from outside) starts a new move from it.
  Vector3 Step(const Vector3& current, const Vector3& target, float stepLength);
  // Steps a move from `from` to `to` takes; 0 when there is nothing to do, a very large number when
  // the step length cannot move it.
  static int64_t StepsFor(const Vector3& from, const Vector3& to, float stepLength);
  void Reset() { active_ = false; }

 private:
  bool active_ = false;
  Vector3 from_{0, 0, 0}, to_{0, 0, 0}, last_{0, 0, 0};
  float length_ = 0;
  int64_t done_ = 0, total_ = 0;
};

class BlueRayController : public Component, public NetCallbacks {
 public:
  static constexpr int kStages = 7;
  // The initial wait before the first stage, in seconds.
  static constexpr float kFirstStageDelay = 30.0f;

  // Fields, in their declared order -------------------------------------------------------------
  Ref<Renderer> m_Renderer;  // hidden until the first stage is chosen
  int32_t CircleSlowing = 0;
  // The zone's starting size; the stage sizes are fractions of it. 0 in the scene: taken from the
  // map's entry in the game settings.
  int32_t MaxRadius = 0;
  bool StartRoutine = false;
  std::vector<int32_t> Range{750, 500, 250, 100, 50};  // replaced at start
  std::vector<float> Time{240, 210, 180, 150, 120, 45, 30};
  std::vector<int32_t> ZoneSpeed{2, 2, 2, 2, 2, 2, 2};
  std::vector<int32_t> ZoneDamage{1, 3, 5, 7, 9, 11, 13};
  int32_t TimeIndex = -1;
  int32_t ZoneToSet = 0;
  float ScaleSpeed = 0;
  float MoveSpeed = 0;
  float TimeLeft = 0;
  InterfaceRef<IZoneAirplane> Airplane;  // found in the scene at start when the map links none
  Vector3 CircleCenter{0, 0, 0};
  Vector3 CircleRadius{0, 0, 0};
  Ref<NetworkView> m_NetworkView;                // this object's view when the map links none
  Ref<SafeDistanceMapper> m_SafeDistanceMapper;  // this object's zone check when the map links none

  // Stage sizes for `maxRadius`: 0.75, 0.5, 0.25, 0.1, 0.05, 0.025 and 0 of it, each product taken in
  // single precision and truncated toward zero.
  static std::vector<int32_t> StageSizes(int32_t maxRadius);

  // Master only: choose the next stage and broadcast it. Every client shows the zone here.
  void SetCircleInMap();
  // "SetZoneCenter" on every client (the master runs its own at once): adopt a stage.
  void SetZoneCenter(Vector3 Center, Vector3 Radius, float ScaleSpeed, float MoveSpeed, int32_t index,
                     const NetMessageInfo& info);

  // "SyncZoneStage" on a player who has just entered: the stage under way (the arguments of
  // "SetZoneCenter"), `stages` the number of stages chosen so far, and the master's zone pose.
  void SyncZoneStage(Vector3 Center, Vector3 Radius, float scaleSpeed, float moveSpeed, int32_t index,
                     int32_t stages, Vector3 position, Vector3 scale, const NetMessageInfo& info);
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

  // What the status display reads -----------------------------------------------------------------
  // Engine time at which the last stage arrived here; negative before the first.
  double stageReceivedAt() const { return stageReceivedAt_; }
  double startedAt() const { return startedAt_; }
  bool isMaster() const;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  // The last stage as it was chosen (the speeds before the stage's slowing).
  struct Stage {
    Vector3 center{0, 0, 0}, radius{0, 0, 0};
    float scaleSpeed = 0, moveSpeed = 0;
    int32_t index = 0;
  };
  void Move();
  void TakeOverRestingZone();
  void ApplyStage(const Vector3& center, const Vector3& radius, float scaleSpeed, float moveSpeed,
                  int32_t index);

  ZoneStepper scaleStepper_, moveStepper_;
  double stageReceivedAt_ = -1;
  bool stagePending_ = false;   // this client sent a stage that has not come back yet
  bool firstStageDue_ = false;  // the first-stage delay has passed on this client
  double startedAt_ = 0;
  Stage lastStage_;
};

}  // namespace vekt
