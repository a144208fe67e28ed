/*
 * Keeps a round's time by comparing the network clock with a start instant shared through the
 * room, and carries the round from its start through its end to the next one. The master starts it
 * in Init, directly, after a wait for players or through a countdown, and the other clients follow
 * by room properties and RPCs. FixedUpdate then derives the remaining time and calls FinishRound
 * at zero, which runs an end countdown into FinishGame. The flags initialized_, Pause and isFinish
 * decide whether the clock runs, so each path that starts or ends a round has to leave them
 * consistent.
 */
#include "game/match/match_time_manager.h"

#include <cmath>

#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_finish.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_settings.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {

NetworkService* kz_MatchTimeManager::net() const {
  return NetworkService::Of(world());
}

// False without a networking service, so code behind this test may use net() unchecked.
bool kz_MatchTimeManager::IsMaster() const {
  NetworkService* n = net();
  return n && n->IsMasterClient();
}

bool kz_MatchTimeManager::FromMaster(const char* call, const NetMessageInfo& info) {
  if (info.sender.IsMasterClient()) return true;
  log().Warning(std::string("A \"") + call + "\" from " + info.sender.NickName() +
                ", who is not the master client, was dropped");
  return false;
}

// Works modulo one hour. 89.2 rounds up to 90, giving 1 minute and 30 seconds, "01:30"; 3600 wraps
// round to "00:00".
std::string kz_MatchTimeManager::FormatClock(float remaining) {
  double t = std::ceil(static_cast<double>(remaining));
  double minutes = std::floor(std::fmod(t / 60.0, 60.0));
  double seconds = std::floor(std::fmod(t, 60.0));
  return FormatText("{0:00}:{1:00}", {static_cast<int>(minutes), static_cast<int>(seconds)});
}

// ---------------------------------------------------------------------------------------------
// Life

void kz_MatchTimeManager::Awake() {
  NetworkService* n = net();
  // Returning here leaves awake_ false, which keeps Start from running a clock while the menu
  // scene loads.
  if ((!n || !n->IsConnected()) && !kz_GameData::Of(world()).offlineMode) {
    log().Warning("The map was loaded without a connection; back to the main menu");
    world().LoadScene(kz_GameData::Of(world()).MainMenuScene);
    return;
  }
  awake_ = true;
  // FixedUpdate measures its stale-reference guard from this moment.
  sceneLoadedAt_ = world().time().timeAsDouble;
  // A link set beforehand wins; the scene singleton is the fallback.
  if (!RoomSettings) RoomSettings = world().Instance<kz_RoomSettings>();
  if (!RoomMenu) RoomMenu = world().Instance<kz_RoomMenu>();
  Pause = false;
  if (NetworkView* view = GetComponent<NetworkView>()) {
    view->RegisterRpc("RpcStartTime", this, &kz_MatchTimeManager::RpcStartTime);
    view->RegisterRpc("RpcCountDown", this, &kz_MatchTimeManager::RpcCountDown);
  } else {
    log().Error("The match clock has no network view: its start calls reach no other client");
  }
  ShowCountdown(0, false);
}

void kz_MatchTimeManager::OnEnable() {
  if (NetworkService* n = net()) n->AddCallbackTarget(this);
}

void kz_MatchTimeManager::OnDisable() {
  if (NetworkService* n = net()) n->RemoveCallbackTarget(this);
}

void kz_MatchTimeManager::Start() {
  if (!awake_) return;
  started_ = true;
  // Copied once. A later change of the room settings' style does not reach this clock.
  if (RoomSettings) roundStyle = RoomSettings->roundStyle;
  if (IsMaster())
    Init();
  else
    RemoteInit();
}

// ---------------------------------------------------------------------------------------------
// Starting

void kz_MatchTimeManager::Init() {
  kz_GameManager* manager = kz_GameManager::Instance();
  // While players are awaited only the text is shown. The clock stays uninitialized until
  // InitAfterWait is called.
  if (manager && manager->GameMatchState == MatchState::Waiting) {
    if (kz_UIReferences* ui = world().Instance<kz_UIReferences>()) {
      NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
      ui->SetWaitingPlayersText(FormatText(kz_GameTexts::WaitingPlayers, room ? room->PlayerCount() : 1,
                                           manager->WaitingPlayersAmount),
                                true);
    }
    return;
  }
  if (kz_GameData::Of(world()).useCountDownOnStart) {
    if (IsMaster()) StartCountDown();
    return;
  }
  // The state goes to the room before the reference does. GetTime(true) then stamps the start
  // instant and, the first time, moves the match to Playing.
  SetTimeState(RoomTimeState::Started, true);
  GetTime(true);
}

void kz_MatchTimeManager::RemoteInit() {
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  if (!room) return;
  int32_t state = 0;
  // Without the key the master has not started yet; OnRoomPropertiesUpdate picks the start up
  // later.
  if (!room->CustomProperties().TryGet(PropertiesKeys::TimeState, state)) return;
  TimeState = static_cast<RoomTimeState>(state);
  // During a countdown just the state is noted, and the clock waits for the RPC that reports zero.
  // Once started, GetTime comes first so that listeners of the start event find the clock
  // initialized.
  if (TimeState == RoomTimeState::Started) {
    GetTime(false);
    kz_EventHandler::Of(world()).CallOnMatchStart();
  }
}

double kz_MatchTimeManager::NowAsRoomTime() const {
  // The room carries the instant in single precision; the master keeps exactly what the others read.
  NetworkService* n = net();
  // Near 70000 s a float moves in steps of 1/128 s, so 70000.123 becomes 70000.125. Keeping the
  // double on the master would put its clock slightly apart from the others.
  return static_cast<float>(n ? n->Time() : world().time().timeAsDouble);
}

// Has no master check of its own: callers must make it. Outside a room the reference is still set
// locally.
void kz_MatchTimeManager::WriteReference() {
  NetworkService* n = net();
  m_Reference = NowAsRoomTime();
  if (NetRoom* room = n ? n->CurrentRoom() : nullptr)
    room->SetCustomProperties({{StartTimeKey, static_cast<float>(m_Reference)}});
}

void kz_MatchTimeManager::ReadReference() {
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  float reference = 0;
  // When the room has no reference the old m_Reference stays, which is why some callers set a
  // fallback first.
  if (room && room->CustomProperties().TryGet(StartTimeKey, reference)) m_Reference = reference;
}

void kz_MatchTimeManager::GetTime(bool ResetReference) {
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  if (room) room->CustomProperties().TryGet(PropertiesKeys::TimeRoomKey, RoundDuration);
  // ResetReference matters to the master alone. With false the master keeps the reference it has,
  // while other clients read the room's in both cases.
  if (IsMaster()) {
    if (ResetReference) WriteReference();
  } else {
    ReadReference();
  }
  if (!initialized_)
    if (kz_GameManager* manager = kz_GameManager::Instance()) manager->SetGameState(MatchState::Playing);
  initialized_ = true;
}

// A `sync` request from a client that is not the master changes the local state without writing to
// the room. The start event fires at every call with Started, even if the state was Started
// before.
void kz_MatchTimeManager::SetTimeState(RoomTimeState state, bool sync) {
  if (sync && IsMaster())
    if (NetRoom* room = net()->CurrentRoom())
      room->SetCustomProperties({{PropertiesKeys::TimeState, static_cast<int32_t>(state)}});
  TimeState = state;
  if (state == RoomTimeState::Started) kz_EventHandler::Of(world()).CallOnMatchStart();
}

void kz_MatchTimeManager::InitAfterWait() {
  // The reference is stamped before the wait, so the wait counts as match time: of a 300 s round,
  // 297 s are left when players spawn 3 s later. With the start countdown enabled, a fresh
  // reference replaces this one at zero.
  GetTime(true);
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("RpcStartTime", Rpc::AllBuffered(), kStartWait);
}

void kz_MatchTimeManager::RpcStartTime(int32_t wait, const NetMessageInfo& info) {
  if (!FromMaster("RpcStartTime", info)) return;
  kz_GameManager* manager = kz_GameManager::Instance();
  // A client that has not chosen a team ignores the call: no state change, no text and no spawn.
  if (!manager || manager->LocalPlayerTeam == Team::None) return;
  SetTimeState(RoomTimeState::Started, IsMaster());
  if (kz_UIReferences* ui = world().Instance<kz_UIReferences>())
    ui->SetWaitingPlayersText(kStartingText, true);
  Invoke("StartTime", static_cast<float>(wait), [this] { StartTime(); });
}

void kz_MatchTimeManager::StartClock(bool ResetReference) {
  // The countdown stamps its own reference at zero, so ResetReference has no effect on this
  // branch.
  if (kz_GameData::Of(world()).useCountDownOnStart) {
    if (IsMaster()) StartCountDown();
  } else {
    GetTime(ResetReference);
  }
  Pause = false;
}

void kz_MatchTimeManager::StartTime() {
  // False, because InitAfterWait has already stamped the reference; resetting it would give the
  // wait back.
  StartClock(false);
  if (kz_UIReferences* ui = world().Instance<kz_UIReferences>())
    ui->SetWaitingPlayersText(kStartingText, false);
  if (kz_GameManager* manager = kz_GameManager::Instance()) manager->SpawnPlayerWithCurrentTeam();
}

// ---------------------------------------------------------------------------------------------
// The start countdown

void kz_MatchTimeManager::StartCountDown() {
  countDown = kz_GameData::Of(world()).CountDownTime;
  SetTimeState(RoomTimeState::Countdown, true);
  ShowCountdown(countDown, true);
  // Drops a repeat that may still be running, since two of them would count down twice a second.
  CancelInvoke("SetCountDown");
  InvokeRepeating("SetCountDown", 1.0f, 1.0f, [this] { SetCountDown(); });
}

void kz_MatchTimeManager::SetCountDown() {
  countDown -= 1;
  // Rpc::All includes the sender, so the master also applies its count through RpcCountDown.
  // Without a view or a room it is applied directly.
  if (NetworkView* view = GetComponent<NetworkView>(); view && net() && net()->InRoom())
    view->RPC("RpcCountDown", Rpc::All(), countDown);
  else
    ApplyCountDown(countDown);
}

void kz_MatchTimeManager::RpcCountDown(int32_t count, const NetMessageInfo& info) {
  if (!FromMaster("RpcCountDown", info)) return;
  // The master trusts its own counter rather than the echo of its message.
  ApplyCountDown(IsMaster() ? countDown : count);
}

void kz_MatchTimeManager::ApplyCountDown(int32_t value) {
  if (!IsMaster()) countDown = value;
  ShowCountdown(value, value >= 1);
  // From 5, the display shows 5 to 1 for a second each; the value 0 hides it and falls through to
  // start the clock.
  if (value >= 1) return;
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  if (room) room->CustomProperties().TryGet(PropertiesKeys::TimeRoomKey, RoundDuration);
  // A provisional start for clients: GetTime(false) replaces it if the room holds a reference, and
  // the master's new one follows through OnRoomPropertiesUpdate.
  m_Reference = NowAsRoomTime();
  if (IsMaster()) {
    CancelInvoke("SetCountDown");
    WriteReference();
    SetTimeState(RoomTimeState::Started, true);
  } else {
    GetTime(false);
    SetTimeState(RoomTimeState::Started, false);
  }
  // Needed for the master, whose branch does not go through GetTime; on the other clients GetTime
  // has already done this.
  if (!initialized_)
    if (kz_GameManager* manager = kz_GameManager::Instance()) manager->SetGameState(MatchState::Playing);
  initialized_ = true;
  Pause = false;
}

void kz_MatchTimeManager::ShowCountdown(int32_t value, bool show) {
  if (!CountdownText) return;
  CountdownText->setText(std::to_string(value));
  CountdownText->gameObject().SetActive(show);
}

// ---------------------------------------------------------------------------------------------
// The clock

void kz_MatchTimeManager::FixedUpdate() {
  if (!initialized_ || Pause || isFinish) return;
  NetworkService* n = net();
  double now = n ? n->Time() : world().time().timeAsDouble;
  // With a duration of 300, a reference of 1000 and a network time of 1280.5, 19.5 s remain, which
  // is inside the closing window below.
  double remaining = static_cast<double>(RoundDuration) - (now - m_Reference);
  if (remaining > 0.0001) {
    CurrentTime = static_cast<float>(remaining);
    // roomClose makes this happen once per round instead of at every physics step.
    if (remaining <= kCloseRoomAt && !roomClose && IsMaster()) {
      roomClose = true;
      SetRoomListed(false);
    }
    return;
  }
  // Time up soon after loading is taken for an old reference. Three seconds after the load, a 300
  // s round with a reference 400 s old reads -100 and is restarted rather than finished.
  if (world().time().timeAsDouble - sceneLoadedAt_ > kStaleReferenceGuard) {
    CurrentTime = 0;
    kz_GameManager* manager = kz_GameManager::Instance();
    // A mode that takes the time-up decides the ending itself. Pause stops this check from
    // repeating until StartClock or a finished countdown clears it.
    if (IGameMode* mode = manager ? manager->GameModeLogic() : nullptr; mode && mode->TakeTimeUp()) {
      Pause = true;
      return;
    }
    FinishRound();
    return;
  }
  // A reference left from an earlier round: start again from now.
  if (IsMaster())
    WriteReference();
  else
    ReadReference();
}

void kz_MatchTimeManager::Update() {
  // Zero means not started or time up, and in both cases the text keeps what it last showed.
  if (CurrentTime != 0 && TimeText) TimeText->setText(FormatClock(CurrentTime));
}

void kz_MatchTimeManager::SetRoomListed(bool listed) {
  if (NetRoom* room = net() ? net()->CurrentRoom() : nullptr) {
    room->SetIsOpen(listed);
    room->SetIsVisible(listed);
  }
}

// ---------------------------------------------------------------------------------------------
// The end of a round

void kz_MatchTimeManager::FinishRound() {
  NetworkService* n = net();
  if (!n || !n->IsConnected()) return;
  kz_EventHandler::Of(world()).OnRoundEndEvent();
  if (isFinish) return;
  // Set before the calls below, so that a FinishRound triggered from within them stops at the
  // check above.
  isFinish = true;
  if (RoomMenu) RoomMenu->isFinish = true;
  kz_GameManager* manager = kz_GameManager::Instance();
  if (manager) manager->OnGameTimeFinish(roundStyle == RoundStyle::OneMacht);
  if (roundStyle == RoundStyle::OneMacht) {
    // Data is collected as the round ends; the summary itself appears in FinishGame, after the end
    // countdown.
    if (kz_GameFinish* summary = world().Instance<kz_GameFinish>())
      summary->CollectData();
    else
      log().Warning("The map has no match summary: the rewards of this match are not credited");
  }
  ShowCountdown(m_countdown, true);
  CancelInvoke("FinalCountdown");
  InvokeRepeating("FinalCountdown", 1.0f, 1.0f, [this] { FinalCountdown(); });
  if (kz_UCrosshair* crosshair = world().Instance<kz_UCrosshair>()) crosshair->Show(false);
  if (manager && IsMaster()) manager->SetGameState(MatchState::Finishing);
}

void kz_MatchTimeManager::FinalCountdown() {
  m_countdown -= 1;
  // Starting from 10, the tenth tick reaches zero, hides the display and ends the game.
  ShowCountdown(m_countdown, m_countdown > 0);
  if (m_countdown > 0) return;
  FinishGame();
  CancelInvoke("FinalCountdown");
  m_countdown = kEndCountdown;
}

void kz_MatchTimeManager::FinishGame() {
  LockCursor(world(), false);
  // For a single match isFinish stays true, so the clock remains stopped behind the summary.
  if (roundStyle == RoundStyle::OneMacht) {
    if (kz_GameFinish* summary = world().Instance<kz_GameFinish>()) summary->Show();
    return;
  }
  // Begins the next round's time. Clients other than the master may read the old reference here
  // until the new one arrives.
  GetTime(true);
  if (RoomSettings) RoomSettings->ResetRoom();
  isFinish = false;
  kz_GameManager* manager = kz_GameManager::Instance();
  if (manager) {
    manager->GameFinish = false;
    manager->DestroyPlayer(true);
  }
  if (RoomMenu) {
    RoomMenu->isFinish = false;
    RoomMenu->isPlaying = false;
  }
  m_countdown = kEndCountdown;
  if (IsMaster()) {
    // Clearing the flag lets the closing step run again in the next round.
    roomClose = false;
    SetRoomListed(true);
  }
}

// Renews duration and reference alone; Pause and isFinish stay as they are, so a stopped clock is
// not resumed by this.
void kz_MatchTimeManager::RestartTime() {
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  if (room) room->CustomProperties().TryGet(PropertiesKeys::TimeRoomKey, RoundDuration);
  if (IsMaster())
    WriteReference();
  else
    m_Reference = NowAsRoomTime();
}

// Unlike FinishGame, this neither resets the room settings nor destroys the player, and it does
// not reopen the room. It respawns the local player at once.
void kz_MatchTimeManager::StartNewRoundAndKeepData() {
  StartClock(true);
  isFinish = false;
  if (RoomMenu) {
    RoomMenu->isFinish = false;
    RoomMenu->isPlaying = false;
  }
  LockCursor(world(), false);
  if (kz_GameManager* manager = kz_GameManager::Instance()) manager->SpawnPlayerWithCurrentTeam();
}

void kz_MatchTimeManager::OnRoomPropertiesUpdate(const NetTable& changed) {
  // The master's reference counts: a client that set its own (the end of the start countdown) or
  // read an older one takes the master's as soon as it arrives.
  float reference = 0;
  if (!IsMaster() && changed.TryGet(StartTimeKey, reference)) m_Reference = reference;
  // A client whose map started before the master's start reached it starts its clock now; until
  // the master's reference comes, from the moment it heard of the start.
  int32_t state = 0;
  // awake_ shuts out a clock that Awake turned away, and initialized_ keeps a repeated Started
  // from restarting a running one.
  if (!IsMaster() && awake_ && !initialized_ && changed.TryGet(PropertiesKeys::TimeState, state) &&
      static_cast<RoomTimeState>(state) == RoomTimeState::Started) {
    m_Reference = NowAsRoomTime();
    // GetTime inside re-reads the room, so a reference already stored there replaces the
    // provisional one.
    RemoteInit();
  }
}

// ---------------------------------------------------------------------------------------------
// A new master

void kz_MatchTimeManager::OnMasterClientSwitched(const NetPlayer& newMaster) {
  // Runs on every client, but just the new master has anything to take over.
  if (!newMaster.IsLocal()) return;
  NetRoom* room = net() ? net()->CurrentRoom() : nullptr;
  if (!room) return;
  // The clock goes on from what the room says, not from what this client last heard.
  const NetTable& props = room->CustomProperties();
  props.TryGet(PropertiesKeys::TimeRoomKey, RoundDuration);
  ReadReference();
  int32_t state = 0;
  if (props.TryGet(PropertiesKeys::TimeState, state)) TimeState = static_cast<RoomTimeState>(state);
  // Taken from the room so that a closing done by the old master is not repeated, and one it
  // missed still happens.
  roomClose = !room->IsOpen();
  log().Info("The match clock is now kept by this client");
  // A clock already in Started needs no branch: FixedUpdate carries on, now with the master's
  // duties.
  if (TimeState == RoomTimeState::Countdown) {
    StartCountDown();
  } else if (started_ && !initialized_ && TimeState == RoomTimeState::None) {
    // The old master was lost before it started the clock (its map had not started): start it, as
    // the master's own map start does.
    Init();
  }
}

}  // namespace vekt
