// The lobby: its manager kz_Lobby (name, connection, backend sign-in, matchmaking, room creation and
// the hand-over to the map) and its user interface kz_LobbyUI (windows, pop-ups, header, loading and
// disconnect panels, the create-room screen, the room list and the password panel).
//
// The backend sign-in starts when the client joins the networking lobby: with a stored auth token
// the profile is fetched, without one the player logs in (social login when the sandbox reports a
// user and the profile has a Facebook id, else as a guest). In local mode nothing is sent.
//
// Room passwords are checked by the relay: a custom room sends the typed password as the room's
// password and lets the relay write the lobby-visible "rPsw" flag, so the text never reaches the
// room list or any other client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/account/lobby_link.h"
#include "game/match/game_data.h"
#include "game/store/lobby_popups.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/task.h"
#include "platform/ui.h"

namespace vekt {

class ContentRegistry;
class kz_LobbyUI;

// A named window or pop-up of the lobby.
struct LobbyPanel {
  std::string name;
  Ref<GameObject> panel;
};

// The eleven room keys the room list shows, in this order.
const std::vector<std::string>& LobbyVisibleRoomKeys();

class kz_Lobby : public Component, public LobbySignIn, public NetCallbacks {
 public:
  // Name and connection settings.
  std::string playerName;
  std::string CachePlayerName;
  std::string PlayerNamePrefix = "Guest {0}";
  std::string RoomNamePrefix = "Room {0}";
  std::string GameVersion = "1.0";
  bool RememberName = true;  // a proposed name is the last one entered
  bool rememberMe = false;
  bool alreadyLoadHome = false;

  // Room settings (editor data) and the player's current choices.
  std::string hostName;
  std::vector<int32_t> maxPlayers{6, 10, 16, 20};
  int32_t players = 0;
  std::vector<int32_t> RoomTime{300, 600, 900};
  int32_t r_Time = 0;
  int32_t CurrentGameGoal = 0;
  std::vector<int32_t> MaxPing{100, 200, 500, 1000};
  int32_t CurrentMaxPing = 0;
  std::vector<GameModesEnabled> GameModes;
  int32_t CurrentGameMode = 0;
  int32_t CurrentScene = 0;
  bool GamePerRounds = false;
  bool AutoTeamSelection = true;
  bool FriendlyFire = false;
  std::string roomPassword;  // the create-room screen's password field (never sent as a property)
  RoomInfo checkingRoom;
  bool isSeekingMatch = false;
  std::string justCreatedRoomName;
  // The cached room list, one entry per room.
  std::vector<RoomInfo> cachedRooms;
  // The hand-over waits until the room holds this many players (1 or less: it does not wait), for at
  // most WaitForPlayersSeconds of engine time, unless the room's match clock has started already
  // (a late joiner goes at once). Bots fill the places the players left empty when the map loads.
  int32_t WaitForPlayersInRoom = 1;
  float WaitForPlayersSeconds = 60;

  // The lobby of the loaded scene; null when none.
  static kz_Lobby* Instance();

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  // Sign-in ------------------------------------------------------------------------------------
  void SignOut() override;
  void SetPlayerName(std::string InputName);
  void Connect();

  // Matchmaking ----------------------------------------------------------------------------------
  void AutoMatch();
  void CreateRoom();
  void createRoom(int Scid);
  void OnNoRoomsToJoin();
  // The properties of a quick-match or map-button room on map `scene`, drawn as the rules say.
  NetTable RandomRoomProperties(const SceneInfo& scene);
  // The properties of the custom room set on the create-room screen.
  NetTable CustomRoomProperties() const;
  RoomOptions MakeRoomOptions(NetTable properties, int32_t size) const;
  // The goal shown for the current choices ("Kills" alone for no limit, else "10 Kills").
  std::string GoalFullName() const;
  const GameModesEnabled* CurrentMode() const;

  // NetCallbacks -----------------------------------------------------------------------------------
  void OnConnected() override;
  void OnJoinedLobby() override;
  void OnDisconnected(DisconnectCause cause) override;
  void OnJoinRandomFailed(NetError code, const std::string& message) override;
  void OnJoinedRoom() override;
  void OnJoinRoomFailed(NetError code, const std::string& message) override;
  void OnRoomListUpdate(const std::vector<RoomInfo>& rooms) override;

 private:
  Task StartSequence();
  Task SearchMatch();
  Task MoveToMap();
  // Whether the hand-over may go on: enough players, the match under way, or the wait over.
  bool RoomReadyForMap(double waitUntil) const;
  NetworkService* Net() const;
  kz_LobbyUI* UI() const;
  void SignInToBackend();
  void ShowMainOnce();
  // A quick-match style room on map `Scid`, named "[PUBLIC] " + initials + a number below `numberLimit`.
  void CreatePublicRoom(int Scid, int32_t numberLimit);

  bool ownDisconnect_ = false;
  bool loadingMap_ = false;
};

class kz_LobbyUI : public Component, public LobbyScreens, public LobbyPopUps {
 public:
  std::string MainWindowName = "Main";
  std::vector<LobbyPanel> windows;
  std::vector<LobbyPanel> popUpWindows;
  std::string currentWindow;

  Ref<Text> PlayerNameText, PlayerLevelText, PlayerCoinsText, PlayerPremiumCoinsText;
  Ref<Text> loginBonus;
  Ref<GameObject> LoadingScreen;
  Ref<Text> LoadingScreenText;
  Ref<InputField> PlayerNameField, RoomNameField, PassWordField;
  Ref<GameObject> DisconnectCauseUI;
  Ref<Text> DisconnectCauseText;
  Ref<GameObject> PlayerMainMenuModel;
  Ref<CanvasGroup> BlackScreen;
  Ref<GameObject> SeekingMatchUI;
  // Create-room screen.
  Ref<Text> MaxPlayerText, RoundTimeText, MaxPingText, GoalText, MapNameText, GameModeText;
  Ref<GameObject> WithBotsToggle;
  // Room list and password panel.
  Ref<Transform> RoomListPanel;
  Ref<GameObject> PasswordPanel;
  Ref<Text> PasswordLogText;

  static kz_LobbyUI* Instance();

  // LobbyScreens / LobbyPopUps
  void UpdateCoinsText() override;
  void EnterName(const std::string& UserName) override;
  void ShowMainWindow() override { ChangeWindow(MainWindowName); }
  void ShowPopUpWindow(const std::string& popUpName) override;
  void SetLoginBonusText(const std::string& text) override;

  void EnterName(InputField& field) { EnterName(field.text()); }
  void SignOut();
  void FBLogin();
  void ChangeWindow(const std::string& window);
  // Shows the loading panel with `text`; hides it after `hideAfter` seconds when positive.
  void ShowLoading(const std::string& text, float hideAfter = 0);
  void HideLoading();
  void ShowDisconnectCause(DisconnectCause cause);
  void DoBlackFade();
  Task FadeBlack(float from, float to, float seconds);

  // Matchmaking controls.
  void AutoMatch();
  void CreateRoom();
  void ChangeMaxPlayer(bool forward);
  void ChangeRoundTime(bool forward);
  void ChangeMaxPing(bool forward);
  void ChangeMaxKills(bool forward);
  void ChangeMap(bool forward);
  void ChangeGameMode(int index);
  void ChangeGamePerRound(bool on);
  void ChangeAutoTeamSelection(bool on);
  void ChangeFriendlyFire(bool on);
  void ChangeRoomName(const std::string& name);
  void ShowSeeking(bool shown);
  void RefreshRoomScreen();

  void RebuildRoomList(const std::vector<RoomInfo>& rooms);
  void CheckRoomPassword(const RoomInfo& room);
  void OnEnterPassworld(InputField& field);
  void ShowWrongPassword();

 private:
  kz_Lobby* Lobby() const;
  std::vector<Ref<GameObject>> rows_;
};

// What a lobby control does when used: the kz_LobbyUI (or kz_Lobby) method it stands for.
enum class LobbyAction : uint8_t {
  AutoMatch,        // quick match
  CreateRoom,       // the create-room screen's confirm
  MapRoom,          // a map button: createRoom(index)
  EnterName,        // the login page's confirm: EnterName(field)
  FBLogin,          // the Facebook button
  SignOut,          // the sign-out button
  ChangeWindow,     // show `window`
  ShowPopUpWindow,  // show the pop-up `window`
  ChangeMaxPlayer,  // the create-room screen's steppers, `forward` or back
  ChangeRoundTime,
  ChangeMaxPing,
  ChangeMaxKills,
  ChangeMap,
  ChangeGameMode,      // select the mode at `index`
  ChangeGamePerRound,  // the toggles: their value
  ChangeAutoTeamSelection,
  ChangeFriendlyFire,
  ChangeRoomName,  // the room-name field: its text when editing ends
  EnterPassword,   // the password panel's confirm: OnEnterPassworld(field)
};

// A button, toggle or input field of the lobby scene wired to the lobby method it stands for (what
// the editor keeps as the control's persistent listener). It listens to the control on its own
// object: a button's click, a toggle's new value, an input field's end of editing.
class kz_LobbyControl : public Component {
 public:
  LobbyAction action = LobbyAction::AutoMatch;
  bool forward = true;    // steppers: forward or back
  int32_t index = 0;      // MapRoom: the map in AllScenes; ChangeGameMode: the mode in GameModes
  std::string window;     // ChangeWindow, ShowPopUpWindow
  Ref<InputField> field;  // EnterName, EnterPassword (default: the input field on this object)

  void Awake() override;
  // Does what the control stands for; `on` is a toggle's value, `text` an input field's.
  void Use(bool on, const std::string& text);
};

// The lobby's position in a list after one step: forward wraps from the last entry to the first,
// backward from the first to the last. 0 for an empty list.
int32_t StepIndex(int32_t index, size_t size, bool forward);

void RegisterLobbyContent(ContentRegistry& registry);

}  // namespace vekt
