/*
 * Drives the lobby screens: it switches windows, runs the loading and fade effects, and turns
 * button presses into changes on kz_Lobby. The chosen room settings live in kz_Lobby, mostly as
 * indexes into its option lists; the handlers here step an index and then redraw the labels from
 * it. The room list is rebuilt from scratch for each update, and a click on a row either joins at
 * once or goes through the password panel, which remembers the room in kz_Lobby until the password
 * is entered.
 */
#include <algorithm>

#include "game/account/facebook_login.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/lobby/lobby.h"
#include "game/match/properties_keys.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {

namespace {

void SetText(const Ref<Text>& text, std::string value) {
  if (text) text->setText(std::move(value));
}

void SetShown(const Ref<GameObject>& panel, bool shown) {
  if (panel) panel->SetActive(shown);
}

// A missing key and a value that is not a string both give empty text, so callers need no separate
// check for rooms that lack the property.
std::string TextProperty(const NetTable& props, const char* key) {
  const NetValue* v = props.Find(key);
  const std::string* s = v ? v->get_if<std::string>() : nullptr;
  return s ? *s : std::string();
}

}  // namespace

kz_LobbyUI* kz_LobbyUI::Instance() {
  World* w = World::Current();
  return w ? w->FindObjectOfType<kz_LobbyUI>() : nullptr;
}

// The lobby is looked up on each call and not cached, so callers must test for null every time.
kz_Lobby* kz_LobbyUI::Lobby() const {
  return world().FindObjectOfType<kz_Lobby>();
}

// ---------------------------------------------------------------------------------------------
// Windows, pop-ups and panels

void kz_LobbyUI::ChangeWindow(const std::string& window) {
  // Asking for the window already open changes nothing, not even the state of its panel.
  if (window == currentWindow) return;
  // One pass shows the match and hides the rest. A name that matches no window therefore hides
  // them all, and it is still recorded as the current one.
  for (const LobbyPanel& w : windows) SetShown(w.panel, w.name == window);
  currentWindow = window;
  SetShown(PlayerMainMenuModel, window == MainWindowName);
}

void kz_LobbyUI::ShowPopUpWindow(const std::string& popUpName) {
  // Pop-ups lie over the current window: neither currentWindow nor the other pop-ups are touched.
  // The first match wins, and an unknown name does nothing.
  for (const LobbyPanel& p : popUpWindows)
    if (p.name == popUpName) {
      SetShown(p.panel, true);
      return;
    }
}

void kz_LobbyUI::SetLoginBonusText(const std::string& text) {
  SetText(loginBonus, text);
}

void kz_LobbyUI::ShowLoading(const std::string& text, float hideAfter) {
  // A timer left from an earlier call would close the new screen too soon. After a call with 5
  // seconds, a second call at second 3 with hideAfter 0 must stay up past second 5, until
  // HideLoading is called.
  CancelInvoke("HideLoading");
  SetText(LoadingScreenText, text);
  SetShown(LoadingScreen, true);
  if (hideAfter > 0) Invoke("HideLoading", hideAfter, [this] { HideLoading(); });
}

void kz_LobbyUI::HideLoading() {
  CancelInvoke("HideLoading");
  SetShown(LoadingScreen, false);
}

void kz_LobbyUI::ShowDisconnectCause(DisconnectCause cause) {
  // Fades from the present darkness to clear in one second, so the cause is not left behind a
  // black screen.
  StartCoroutine(FadeBlack(BlackScreen ? BlackScreen->alpha : 1.0f, 0, 1));
  HideLoading();
  SetText(DisconnectCauseText, FormatText(kz_GameTexts::DisconnectCause, DisconnectCauseName(cause)));
  SetShown(DisconnectCauseUI, true);
}

void kz_LobbyUI::DoBlackFade() {
  // Starts from the current alpha to avoid a jump. From 0.4, halfway through the 0.33 seconds, the
  // alpha is 0.4 + 0.6 * 0.5 = 0.7.
  StartCoroutine(FadeBlack(BlackScreen ? BlackScreen->alpha : 0.0f, 1, 0.33f));
}

Task kz_LobbyUI::FadeBlack(float from, float to, float seconds) {
  if (!BlackScreen) co_return;
  Ref<CanvasGroup> group = BlackScreen;
  float t = 0;
  while (t < seconds) {
    // The group can be destroyed while the coroutine waits for a frame, so it is tested again
    // before each write.
    if (!group) co_return;
    group->alpha = from + (to - from) * (t / seconds);
    co_await NextFrame{};
    t += world().time().deltaTime;
  }
  // The loop stops before t / seconds reaches 1, so the exact end value is set here. With seconds
  // at 0 the loop is skipped and this line alone applies the change, without a division by zero.
  if (group) group->alpha = to;
}

void kz_LobbyUI::UpdateCoinsText() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) return;
  SetText(PlayerCoinsText, std::to_string(info->PlayerOwnedBasicCurrency));
  SetText(PlayerPremiumCoinsText, std::to_string(info->PlayerOwnedPremiumCurrency));
}

// ---------------------------------------------------------------------------------------------
// Name entry and sign-out

void kz_LobbyUI::EnterName(const std::string& UserName) {
  if (UserName.empty()) return;
  // Names with either of these characters are dropped without a message, and the window stays as
  // it is.
  if (UserName.find_first_of("[{") != std::string::npos) return;
  kz_Lobby* lobby = Lobby();
  if (!lobby) return;
  const kz_GameData& data = kz_GameData::Of(world());
  // A name equal to a team name is not applied yet. It is parked in CachePlayerName while the
  // password window is open.
  if (UserName == data.Team1Name || UserName == data.Team2Name) {
    lobby->CachePlayerName = UserName;
    ChangeWindow("user password");
    return;
  }
  lobby->SetPlayerName(UserName);
}

void kz_LobbyUI::SignOut() {
  if (kz_Lobby* lobby = Lobby()) lobby->SignOut();
}

void kz_LobbyUI::FBLogin() {
  if (FaceBookLogin* fb = world().FindObjectOfType<FaceBookLogin>()) fb->Login();
}

// ---------------------------------------------------------------------------------------------
// Matchmaking controls

void kz_LobbyUI::AutoMatch() {
  if (kz_Lobby* lobby = Lobby()) lobby->AutoMatch();
}

void kz_LobbyUI::CreateRoom() {
  if (kz_Lobby* lobby = Lobby()) lobby->CreateRoom();
}

void kz_LobbyUI::ShowSeeking(bool shown) {
  SetShown(SeekingMatchUI, shown);
}

void kz_LobbyUI::ChangeMaxPlayer(bool forward) {
  kz_Lobby* l = Lobby();
  if (!l) return;
  // players is an index into maxPlayers, not a head count: with choices 4, 8 and 12, index 1 means
  // 8 players.
  l->players = StepIndex(l->players, l->maxPlayers.size(), forward);
  RefreshRoomScreen();
}

void kz_LobbyUI::ChangeRoundTime(bool forward) {
  kz_Lobby* l = Lobby();
  if (!l) return;
  l->r_Time = StepIndex(l->r_Time, l->RoomTime.size(), forward);
  RefreshRoomScreen();
}

void kz_LobbyUI::ChangeMaxPing(bool forward) {
  kz_Lobby* l = Lobby();
  if (!l) return;
  l->CurrentMaxPing = StepIndex(l->CurrentMaxPing, l->MaxPing.size(), forward);
  RefreshRoomScreen();
}

void kz_LobbyUI::ChangeMaxKills(bool forward) {
  kz_Lobby* l = Lobby();
  if (!l || !l->CurrentMode()) return;
  // The goals belong to the current mode, which is why a lobby without a mode returns above.
  l->CurrentGameGoal = StepIndex(l->CurrentGameGoal, l->CurrentMode()->GameGoalsOptions.size(), forward);
  RefreshRoomScreen();
}

void kz_LobbyUI::ChangeMap(bool forward) {
  kz_Lobby* l = Lobby();
  if (!l) return;
  const auto& scenes = kz_GameData::Of(world()).AllScenes;
  if (scenes.empty()) return;
  l->CurrentScene = StepIndex(l->CurrentScene, scenes.size(), forward);
  const SceneInfo& scene = scenes[static_cast<size_t>(l->CurrentScene)];
  SetText(MapNameText, scene.ShowName);
  // The first playable mode's numeric value serves as the index into GameModes, so that list has
  // to follow the same numbering. A scene without modes keeps the mode chosen before.
  if (!scene.PlayebleModes.empty()) ChangeGameMode(static_cast<int>(scene.PlayebleModes.front()));
}

void kz_LobbyUI::ChangeGameMode(int index) {
  kz_Lobby* l = Lobby();
  if (!l || index < 0 || static_cast<size_t>(index) >= l->GameModes.size()) return;
  l->CurrentGameMode = index;
  // The old index refers to the previous mode's goals and could lie past the end of a shorter
  // list, so it is reset before RefreshRoomScreen asks for the goal name.
  l->CurrentGameGoal = 0;
  const GameModesEnabled& mode = l->GameModes[static_cast<size_t>(index)];
  SetText(GameModeText, mode.ModeName);
  SetShown(WithBotsToggle, mode.gameMode == GameMode::FFA || mode.gameMode == GameMode::TDM);
  RefreshRoomScreen();
}

void kz_LobbyUI::ChangeGamePerRound(bool on) {
  if (kz_Lobby* l = Lobby()) l->GamePerRounds = on;
}

void kz_LobbyUI::ChangeAutoTeamSelection(bool on) {
  if (kz_Lobby* l = Lobby()) l->AutoTeamSelection = on;
}

void kz_LobbyUI::ChangeFriendlyFire(bool on) {
  if (kz_Lobby* l = Lobby()) l->FriendlyFire = on;
}

void kz_LobbyUI::ChangeRoomName(const std::string& name) {
  if (kz_Lobby* l = Lobby()) l->hostName = name;
}

void kz_LobbyUI::RefreshRoomScreen() {
  kz_Lobby* l = Lobby();
  if (!l) return;
  // Only empty lists are skipped here. The indexes themselves must already be in range when this
  // runs.
  if (!l->maxPlayers.empty())
    SetText(MaxPlayerText,
            FormatText("{0} {1}", l->maxPlayers[static_cast<size_t>(l->players)], kz_GameTexts::Players));
  if (!l->RoomTime.empty())
    SetText(RoundTimeText, FormatText("{0} MIN", l->RoomTime[static_cast<size_t>(l->r_Time)] / 60));
  if (!l->MaxPing.empty())
    SetText(MaxPingText, FormatText("{0} MS", l->MaxPing[static_cast<size_t>(l->CurrentMaxPing)]));
  SetText(GoalText, l->GoalFullName());
}

// ---------------------------------------------------------------------------------------------
// Room list and password

void kz_LobbyUI::RebuildRoomList(const std::vector<RoomInfo>& rooms) {
  if (!RoomListPanel) return;
  // A row may already be gone along with its panel, hence the test before destroying it.
  for (Ref<GameObject>& row : rows_)
    if (row) world().Destroy(row.get());
  rows_.clear();
  for (const RoomInfo& room : rooms) {
    GameObject& row = world().CreateObject("Room " + room.name, RoomListPanel.get());
    rows_.emplace_back(&row);
    row.AddComponent<Text>().setText(
        FormatText("{0}  {1}/{2}  {3}  {4}", room.name, room.playerCount, room.maxPlayers,
                   TextProperty(room.customProperties, PropertiesKeys::GameModeKey),
                   TextProperty(room.customProperties, PropertiesKeys::CustomSceneName)));
    Button& join = row.AddComponent<Button>();
    const bool locked =
        room.hasPassword || !TextProperty(room.customProperties, PropertiesKeys::RoomPassword).empty();
    // The room is captured by value because the click comes long after the caller's list may have
    // changed or been freed.
    join.onClick.AddListener([this, room, locked] {
      if (locked) {
        CheckRoomPassword(room);
      } else if (NetworkService* net = NetworkService::Of(world())) {
        net->JoinRoom(room.name);
      }
    });
  }
}

void kz_LobbyUI::CheckRoomPassword(const RoomInfo& room) {
  // Remembers which room the password is for; OnEnterPassworld reads it back when the text is
  // entered.
  if (kz_Lobby* l = Lobby()) l->checkingRoom = room;
  SetText(PasswordLogText, "");
  SetShown(PasswordPanel, true);
}

void kz_LobbyUI::OnEnterPassworld(InputField& field) {
  kz_Lobby* l = Lobby();
  NetworkService* net = NetworkService::Of(world());
  // An empty room name means that no row has asked for a password yet. The text is not compared
  // here but sent along with the join request.
  if (!l || !net || l->checkingRoom.name.empty()) return;
  net->JoinRoom(l->checkingRoom.name, field.text());
}

void kz_LobbyUI::ShowWrongPassword() {
  SetText(PasswordLogText, "Wrong room password");
  SetShown(PasswordPanel, true);
}

}  // namespace vekt
