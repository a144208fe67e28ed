// The match clock of a map scene.
//
// One reference instant in the room's properties ("RoomTime", seconds of the networking service's
// common clock) and the room's duration ("rTr") give every client the same remaining time; each client
// counts down by itself on its physics steps and ends its own round at 0. Only the master writes
// "RoomTime" and "rTs" and closes (30 s before the end) or reopens the room.
//
// Every way a round ends comes to FinishRound: the clock, the battle royale's placement and kill goal,
// the team modes, the elimination rounds. The round-end event fires at every call; the ending itself
// (summary, rewards, end countdown, "Finishing") runs once, so two causes in one frame credit once.
//
// A new master takes the clock over from the room's keys: duration, reference and state, the room's
// closed flag, and a start countdown in progress (restarted from the full count); a clock the old
// master never started (it was lost before its map started) the new master starts. Start calls
// ("RpcStartTime", "RpcCountDown") count only from the master, and the other clients follow the
// master's "RoomTime" whenever it changes.
#pragma once

#include <cstdint>

#include "game/match/collaborators.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class kz_RoomSettings;
class kz_RoomMenu;

class kz_MatchTimeManager : public Component, public IMatchClock, public NetCallbacks {
 public:
  static constexpr const char* StartTimeKey = "RoomTime";
  // Seconds before the end at which the master closes the room to newcomers.
  static constexpr float kCloseRoomAt = 30.0f;
  // Within this many seconds of the scene load, a clock that reads "time up" refreshes its reference.
  static constexpr float kStaleReferenceGuard = 7.0f;
  static constexpr int32_t kEndCountdown = 10;
  static constexpr int32_t kStartWait = 3;
  static constexpr const char* kStartingText = "STARTING MATCH...";

  RoundStyle roundStyle = RoundStyle::Rounds;
  RoomTimeState TimeState = RoomTimeState::None;
  int32_t RoundDuration = 0;
  float CurrentTime = 0;
  // The network time at which the clock started (as the room carries it, in single precision).
  double m_Reference = 0;
  int32_t m_countdown = kEndCountdown;
  bool isFinish = false;
  Ref<kz_RoomSettings> RoomSettings;
  Ref<kz_RoomMenu> RoomMenu;
  Ref<Text> TimeText;
  // The start and end countdowns' display; hidden while no countdown runs.
  Ref<Text> CountdownText;
  bool roomClose = false;
  bool Pause = false;
  int32_t countDown = 5;

  // IMatchClock
  bool Initialized() const override { return initialized_; }
  void Init() override;
  void InitAfterWait() override;
  void SetTimeState(RoomTimeState state, bool sync) override;
  void FinishRound() override;

  void RemoteInit();
  void GetTime(bool ResetReference);
  void StartCountDown();
  void SetCountDown();
  void RpcCountDown(int32_t count, const NetMessageInfo& info);
  void RpcStartTime(int32_t wait, const NetMessageInfo& info);
  void StartTime();
  void FinalCountdown();
  void FinishGame();
  void RestartTime();
  void StartNewRoundAndKeepData();

  // "mm:ss" of a remaining time, rounded up to a whole second.
  static std::string FormatClock(float remaining);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void FixedUpdate() override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;

 private:
  NetworkService* net() const;
  bool IsMaster() const;
  bool FromMaster(const char* call, const NetMessageInfo& info);
  double NowAsRoomTime() const;
  void WriteReference();
  // The clock, or the start countdown when the game settings ask for one.
  void StartClock(bool ResetReference);
  void ReadReference();
  void ApplyCountDown(int32_t value);
  void ShowCountdown(int32_t value, bool show);
  void SetRoomListed(bool listed);

  bool initialized_ = false;
  bool awake_ = false;
  bool started_ = false;  // Start has run (the master's Init, or the others' RemoteInit)
  double sceneLoadedAt_ = 0;
};

}  // namespace vekt
