/*
 * Takes the player from the start of the lobby scene to a loaded map. StartSequence picks a name
 * or opens the login page, Connect moves the network service on by one step, and its callbacks
 * carry the flow further: connected, lobby joined, room joined, map loaded. Quick match, the map
 * buttons and the create-room screen each end in a CreateRoom call whose properties come from one
 * of two builders that fill the same keys. The flags isSeekingMatch, loadingMap_, alreadyLoadHome
 * and ownDisconnect_ keep repeated clicks and callbacks from running a step twice or reporting a
 * wanted disconnect as an error.
 */
#include "game/lobby/lobby.h"

#include <algorithm>
#include <cctype>

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/app/pref_keys.h"
#include "game/match/properties_keys.h"
#include "game/match/types.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/prefs.h"
#include "platform/services.h"

namespace vekt {

namespace {

// An empty text counts as blank too, since all_of holds for an empty range. The lambda takes
// unsigned char because isspace is undefined for the negative values a plain char can have.
bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The first `count` characters of a UTF-8 text, or all of it when it is shorter; never splits a
// character.
std::string FirstCharacters(const std::string& text, size_t count) {
  // `end` counts bytes and `taken` characters: each round takes a lead byte and then its
  // continuation bytes (10xxxxxx). With count 2, "Ünal" gives "Ün", which is three bytes.
  size_t end = 0;
  for (size_t taken = 0; end < text.size() && taken < count; ++taken) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// The bounds check lets callers pass a stored choice or a draw from an empty list; without a
// fallback argument an int32_t list then gives 0. The negative test comes first, as the cast would
// turn -1 into a huge index.
template <class T>
T EntryOr(const std::vector<T>& list, int32_t index, T fallback = {}) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return fallback;
  return list[static_cast<size_t>(index)];
}

// Callers hand the result to EntryOr and do not index with it directly, so an empty list ends in
// the fallback whatever is drawn for size 0.
int32_t Draw(World& world, size_t size) {
  return world.random().Range(0, static_cast<int>(size));
}

}  // namespace

const std::vector<std::string>& LobbyVisibleRoomKeys() {
  // Built on the first call and shared afterwards. RandomRoomProperties and CustomRoomProperties
  // set exactly these keys; a new property that the room list needs must be added here as well as
  // in both builders.
  static const std::vector<std::string> keys{
      PropertiesKeys::TimeRoomKey,  PropertiesKeys::GameModeKey,      PropertiesKeys::SceneNameKey,
      PropertiesKeys::RoomRoundKey, PropertiesKeys::TeamSelectionKey, PropertiesKeys::CustomSceneName,
      PropertiesKeys::RoomGoal,     PropertiesKeys::RoomFriendlyFire, PropertiesKeys::MaxPing,
      PropertiesKeys::RoomPassword, PropertiesKeys::WithBotsKey};
  return keys;
}

// The size check comes first because the modulo below would divide by zero. With four entries,
// forward from 3 gives (3 + 1) % 4 = 0 and back from 0 gives 3; a negative index stepped back also
// lands on the last entry.
int32_t StepIndex(int32_t index, size_t size, bool forward) {
  if (size == 0) return 0;
  const auto n = static_cast<int32_t>(size);
  if (forward) return (index + 1) % n;
  return index <= 0 ? n - 1 : index - 1;
}

// ---------------------------------------------------------------------------------------------
// Start, name and connection

kz_Lobby* kz_Lobby::Instance() {
  World* w = World::Current();
  return w ? w->FindObjectOfType<kz_Lobby>() : nullptr;
}

NetworkService* kz_Lobby::Net() const {
  return NetworkService::Of(world());
}

kz_LobbyUI* kz_Lobby::UI() const {
  return world().FindObjectOfType<kz_LobbyUI>();
}

void kz_Lobby::Awake() {
  // The list is rebuilt from the enabled modes of the game data, so CurrentGameMode is a position
  // in this filtered list and not in the full one.
  GameModes.clear();
  for (const GameModesEnabled& mode : kz_GameData::Of(world()).gameModes)
    if (mode.isEnabled) GameModes.push_back(mode);
  // Must be known before StartSequence runs, which uses it to choose between connecting at once
  // and the login page.
  rememberMe = !world().prefs().GetString(pref_keys::kRememberMe).empty();
}

void kz_Lobby::OnEnable() {
  // Paired with OnDisable: the service holds this object as a callback target for as long as the
  // component is enabled.
  if (NetworkService* n = Net()) n->AddCallbackTarget(this);
}

void kz_Lobby::OnDisable() {
  if (NetworkService* n = Net()) n->RemoveCallbackTarget(this);
}

void kz_Lobby::Start() {
  StartCoroutine(StartSequence());
}

// Ends in one of three ways: a nick name already held by the service, a remembered name, or the
// login page. The first two connect without asking. The UI is looked up again after a wait because
// it may have gone in the meantime.
Task kz_Lobby::StartSequence() {
  if (kz_LobbyUI* ui = UI()) ui->ShowLoading(kz_GameTexts::LoadingLocalContent);
  co_await Seconds{0.5f};
  if (kz_LobbyUI* ui = UI()) {
    // Runs on the UI's own coroutine and is not awaited, so the fade and the one-second wait below
    // go on side by side.
    ui->StartCoroutine(ui->FadeBlack(1, 0, 1));
    ui->ShowLoading(kz_GameTexts::LoadingLocalContent, 2);
  }
  co_await Seconds{1.0f};

  NetworkService* net = Net();
  Prefs& prefs = world().prefs();
  if (net && !net->NickName().empty()) {
    // Back from a match.
    if (playerName.empty()) playerName = net->NickName();
    if (kz_LobbyUI* ui = UI()) ui->UpdateCoinsText();
    Connect();
    co_return;
  }
  if (rememberMe) {
    playerName = prefs.GetString(pref_keys::kRememberMe);
    if (net) net->SetNickName(playerName);
    Connect();
    co_return;
  }
  // The last entered name is proposed if RememberName is on and one is stored; otherwise the
  // prefix is filled with a random number, as in "Guest 4711".
  std::string proposed = RememberName && prefs.HasKey(pref_keys::kUserName)
                             ? prefs.GetString(pref_keys::kUserName)
                             : FormatText(PlayerNamePrefix, world().random().Range(1, 9999));
  // The proposal is the nick name while the login page is open; SetPlayerName replaces it.
  if (net) net->SetNickName(proposed);
  if (kz_LobbyUI* ui = UI()) {
    if (ui->PlayerNameField) ui->PlayerNameField->setText(proposed);
    ui->HideLoading();
    ui->ChangeWindow("Login Page");
  }
}

void kz_Lobby::SetPlayerName(std::string InputName) {
  // Line breaks are removed before the name is stored or sent; other white space stays.
  std::erase(InputName, '\n');
  playerName = InputName;
  Prefs& prefs = world().prefs();
  prefs.SetString(pref_keys::kUserName, InputName);
  // Set before Connect, because OnJoinedLobby reads the nick name back from the service for the
  // profile and the backend login.
  if (NetworkService* net = Net()) net->SetNickName(InputName);
  Connect();
  rememberMe = true;
  // Two entries hold the same name for different uses: this one makes the next start skip the
  // login page, while kUserName only fills in the proposal there.
  prefs.SetString(pref_keys::kRememberMe, InputName);
  prefs.Save();
  if (kz_LobbyUI* ui = UI()) ui->UpdateCoinsText();
}

// Takes the one step that the present state allows: connect, join the lobby, or show the main
// window. After a fresh connect, OnConnected and OnJoinedLobby do the remaining steps.
void kz_Lobby::Connect() {
  NetworkService* net = Net();
  if (!net) {
    log().Error("Lobby: no networking service to connect with");
    return;
  }
  if (net->IsConnected()) {
    if (!net->InLobby())
      net->JoinLobby();
    else
      ShowMainOnce();
    return;
  }
  // Clears a mark left by an earlier sign-out, so that a failure of this new connection is shown
  // to the player.
  ownDisconnect_ = false;
  net->SetGameVersion(GameVersion);
  net->Connect();
  if (kz_LobbyUI* ui = UI()) ui->ShowLoading(kz_GameTexts::ConnectingToGameServer);
}

void kz_Lobby::ShowMainOnce() {
  // OnJoinedLobby sets the same flag when it shows the window itself, and SignOut clears it, so
  // the next sign-in shows the window again.
  if (alreadyLoadHome) return;
  alreadyLoadHome = true;
  if (kz_LobbyUI* ui = UI()) ui->ShowMainWindow();
}

void kz_Lobby::OnConnected() {
  if (NetworkService* net = Net()) net->JoinLobby();
}

void kz_Lobby::OnJoinedLobby() {
  NetworkService* net = Net();
  const std::string nick = net ? net->NickName() : std::string();
  log().Info("Player <b>" + nick + "</b> joined to the lobby");
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // Must come before SignInToBackend, which sends this PlayerName with a social login.
  if (info) info->PlayerName = nick;
  if (AppManager::BackendMode()) SignInToBackend();

  kz_LobbyUI* ui = UI();
  alreadyLoadHome = true;
  if (ui) {
    ui->ShowMainWindow();
    // Shows the text already on the panel once more, this time with a two-second limit, so the
    // panel closes by itself.
    ui->ShowLoading(ui->LoadingScreenText ? ui->LoadingScreenText->text() : std::string(), 2);
    ui->UpdateCoinsText();
  }
  hostName = FormatText(RoomNamePrefix, world().random().Range(10, 999));
  if (ui && ui->RoomNameField) ui->RoomNameField->setText(hostName);
  // MoveToMap stops the queue before it loads a map; it has to run again once the client is back
  // in the lobby.
  if (net) net->SetMessageQueueRunning(true);
}

void kz_Lobby::SignInToBackend() {
  ApiManager* api = AppManager::ApiManagerIns();
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!api || !info) {
    log().Error("Lobby: no backend client to sign in with");
    return;
  }
  const std::string token = world().prefs().GetString(pref_keys::kAuthToken);
  // A token made of white space counts as none and leads to the login below instead of a profile
  // request.
  if (!Blank(token)) {
    api->GetUserProfile(token);
    return;
  }
  SocialLogin* social = PlatformServices::Of(world()).social.get();
  if (social && social->IsLoggedIn() && !Blank(info->FacebookID))
    api->UserLogin(info->PlayerName, info->EmailID, info->FacebookID, true);
  else
    api->UserLogin("", "", "", false);
}

void kz_Lobby::Update() {
  NetworkService* net = Net();
  kz_LobbyUI* ui = UI();
  // The header is refreshed every frame, so a changed name or level shows up without any notice;
  // nothing is written while disconnected.
  if (!net || !ui || !net->IsConnected()) return;
  if (ui->PlayerNameText) ui->PlayerNameText->setText(net->NickName());
  if (PlayerInfo* info = AppManager::PlayerInfoInstance(); info && ui->PlayerLevelText)
    ui->PlayerLevelText->setText(std::to_string(info->GetPlayerLevel()));
}

void kz_Lobby::SignOut() {
  Prefs& prefs = world().prefs();
  prefs.SetString(pref_keys::kRememberMe, "");
  rememberMe = false;
  alreadyLoadHome = false;
  if (NetworkService* net = Net(); net && net->IsConnected()) {
    // Set before Disconnect, so that OnDisconnected sees it even if the callback arrives during
    // the call.
    ownDisconnect_ = true;
    net->Disconnect();
  }
  if (kz_LobbyUI* ui = UI()) {
    if (NetworkService* net = Net(); net && ui->PlayerNameField)
      ui->PlayerNameField->setText(net->NickName());
    ui->HideLoading();
    ui->ChangeWindow("Login Page");
  }
  prefs.SetString(pref_keys::kAuthToken, "");
  prefs.Save();
}

void kz_Lobby::OnDisconnected(DisconnectCause cause) {
  // Read first and then reset, so that one sign-out excuses one disconnect. A cause of
  // ClientRequest is also taken as wanted, with or without the flag.
  const bool asked = ownDisconnect_ || cause == DisconnectCause::ClientRequest;
  ownDisconnect_ = false;
  if (asked) return;
  if (kz_LobbyUI* ui = UI()) ui->ShowDisconnectCause(cause);
  log().Warning("Failed to connect to server, cause: " + std::string(DisconnectCauseName(cause)));
}

// ---------------------------------------------------------------------------------------------
// Matchmaking

const GameModesEnabled* kz_Lobby::CurrentMode() const {
  if (CurrentGameMode < 0 || static_cast<size_t>(CurrentGameMode) >= GameModes.size()) return nullptr;
  return &GameModes[static_cast<size_t>(CurrentGameMode)];
}

std::string kz_Lobby::GoalFullName() const {
  const GameModesEnabled* mode = CurrentMode();
  if (!mode) return {};
  // A goal choice beyond this mode's options gives 0, which reads the same as no limit: the goal
  // name stands alone.
  const int32_t goal = EntryOr(mode->GameGoalsOptions, CurrentGameGoal);
  if (goal < 1) return mode->GoalName;
  return FormatText("{0} {1}", goal, mode->GoalName);
}

void kz_Lobby::AutoMatch() {
  // SearchMatch clears the flag after its wait, so further presses during those three seconds are
  // ignored.
  if (isSeekingMatch) return;
  isSeekingMatch = true;
  StartCoroutine(SearchMatch());
}

Task kz_Lobby::SearchMatch() {
  if (kz_LobbyUI* ui = UI()) ui->ShowSeeking(true);
  co_await Seconds{3.0f};
  // JoinRandomRoom only starts the request. The result arrives as a callback: OnJoinedRoom goes on
  // to the map, OnJoinRandomFailed creates a room instead.
  if (NetworkService* net = Net(); !net || !net->JoinRandomRoom())
    log().Warning("Lobby: quick match needs a connection to the lobby");
  isSeekingMatch = false;
  if (kz_LobbyUI* ui = UI()) ui->ShowSeeking(false);
}

void kz_Lobby::OnJoinRandomFailed(NetError, const std::string&) {
  OnNoRoomsToJoin();
}

NetTable kz_Lobby::RandomRoomProperties(const SceneInfo& scene) {
  const int32_t time = Draw(world(), RoomTime.size());
  const int32_t i = Draw(world(), scene.PlayebleModes.size());
  // A map that lists no playable modes falls back to FFA.
  const GameMode mode = EntryOr(scene.PlayebleModes, i, GameMode::FFA);
  // The goal and the team choice are the drawn mode's own; a mode that is not enabled has no settings
  // (no goal, teams chosen by hand). The drawn position is no index into the enabled modes: their
  // order is not the map's.
  const GameModesEnabled* settings = nullptr;
  // Matched by the mode's value. If the map's drawn mode is third in its own list but first in
  // GameModes, this still finds the right settings.
  for (const GameModesEnabled& m : GameModes)
    if (m.gameMode == mode) {
      settings = &m;
      break;
    }
  int32_t goal = 0;
  bool autoTeams = false;
  if (settings) {
    goal = EntryOr(settings->GameGoalsOptions, Draw(world(), settings->GameGoalsOptions.size()));
    autoTeams = settings->AutoTeamSelection;
  }
  NetTable p;
  p.Set(PropertiesKeys::TimeRoomKey, EntryOr(RoomTime, time));
  p.Set(PropertiesKeys::GameModeKey, EnumName(mode));
  p.Set(PropertiesKeys::SceneNameKey, scene.RealSceneName);
  p.Set(PropertiesKeys::RoomRoundKey, RoundStyle::OneMacht);
  p.Set(PropertiesKeys::TeamSelectionKey, autoTeams);
  p.Set(PropertiesKeys::CustomSceneName, scene.ShowName);
  p.Set(PropertiesKeys::RoomGoal, goal);
  p.Set(PropertiesKeys::RoomFriendlyFire, false);
  // Unlike the time, mode and goal, the ping limit is not drawn: it is the player's current
  // choice.
  p.Set(PropertiesKeys::MaxPing, EntryOr(MaxPing, CurrentMaxPing));
  p.Set(PropertiesKeys::RoomPassword, "");
  p.Set(PropertiesKeys::WithBotsKey, true);
  return p;
}

NetTable kz_Lobby::CustomRoomProperties() const {
  const auto& scenes = kz_GameData::Of(world()).AllScenes;
  const SceneInfo scene = EntryOr(scenes, CurrentScene, SceneInfo{});
  const GameModesEnabled* mode = CurrentMode();
  NetTable p;
  p.Set(PropertiesKeys::TimeRoomKey, EntryOr(RoomTime, r_Time));
  p.Set(PropertiesKeys::GameModeKey, EnumName(EntryOr(scene.PlayebleModes, 0, GameMode::FFA)));
  p.Set(PropertiesKeys::SceneNameKey, scene.RealSceneName);
  p.Set(PropertiesKeys::RoomRoundKey, GamePerRounds ? RoundStyle::Rounds : RoundStyle::OneMacht);
  // Either source is enough: a mode with its own automatic teams keeps them even when the player's
  // toggle is off.
  p.Set(PropertiesKeys::TeamSelectionKey, (mode && mode->AutoTeamSelection) || AutoTeamSelection);
  p.Set(PropertiesKeys::CustomSceneName, scene.ShowName);
  p.Set(PropertiesKeys::RoomGoal, mode ? EntryOr(mode->GameGoalsOptions, CurrentGameGoal) : 0);
  p.Set(PropertiesKeys::RoomFriendlyFire, FriendlyFire);
  p.Set(PropertiesKeys::MaxPing, EntryOr(MaxPing, CurrentMaxPing));
  // The relay writes the password flag; the typed password goes only to the relay.
  p.Set(PropertiesKeys::RoomPassword, "");
  p.Set(PropertiesKeys::WithBotsKey, true);
  return p;
}

RoomOptions kz_Lobby::MakeRoomOptions(NetTable properties, int32_t size) const {
  RoomOptions o;
  o.isVisible = true;
  o.isOpen = true;
  // Narrowed to eight bits, so the entries of maxPlayers must stay at 255 or below; 300 would
  // become 44.
  o.maxPlayers = static_cast<uint8_t>(size);
  o.cleanupCacheOnLeave = true;
  o.customRoomProperties = std::move(properties);
  o.customRoomPropertiesForLobby = LobbyVisibleRoomKeys();
  o.broadcastPropsChangeToAll = true;
  o.passwordFlagKey = PropertiesKeys::RoomPassword;
  return o;
}

void kz_Lobby::OnNoRoomsToJoin() {
  log().Info("No games to join found on matchmaking, creating one.");
  justCreatedRoomName = hostName;
  // The fallback room is on the first map of AllScenes.
  CreatePublicRoom(0, 9999);
}

void kz_Lobby::createRoom(int Scid) {
  CreatePublicRoom(Scid, 999999);
}

void kz_Lobby::CreatePublicRoom(int Scid, int32_t numberLimit) {
  const auto& scenes = kz_GameData::Of(world()).AllScenes;
  NetworkService* net = Net();
  // Checks the index before AllScenes is accessed below; map buttons pass in a number set in the
  // editor.
  if (!net || Scid < 0 || static_cast<size_t>(Scid) >= scenes.size()) {
    log().Error("Lobby: no map " + std::to_string(Scid) + " to create a room on");
    return;
  }
  // A nick name shorter than two characters gives what it has.
  const std::string initials = FirstCharacters(net->NickName(), 2);
  const int32_t number = world().random().Range(0, numberLimit);
  // For the nick name "Maria" and the number 512 this gives "[PUBLIC] Ma512". The random number
  // keeps rooms of players with the same initials apart in most cases.
  const std::string name = FormatText("[PUBLIC] {0}{1}", initials, number);
  const int32_t size = EntryOr(maxPlayers, Draw(world(), maxPlayers.size()));
  NetTable props = RandomRoomProperties(scenes[static_cast<size_t>(Scid)]);
  net->CreateRoom(name, MakeRoomOptions(std::move(props), size));
  if (kz_LobbyUI* ui = UI()) ui->DoBlackFade();
}

void kz_Lobby::CreateRoom() {
  NetworkService* net = Net();
  if (!net) return;
  if (!playerName.empty()) net->SetNickName(playerName);
  justCreatedRoomName = hostName;
  RoomOptions options = MakeRoomOptions(CustomRoomProperties(), EntryOr(maxPlayers, players));
  // Without a password field the value already in roomPassword is used. It goes into the options
  // and not into the property table, which the room list can see.
  if (kz_LobbyUI* ui = UI(); ui && ui->PassWordField) roomPassword = ui->PassWordField->text();
  options.password = roomPassword;
  net->CreateRoom(hostName, options);
  if (kz_LobbyUI* ui = UI()) ui->DoBlackFade();
}

void kz_Lobby::OnJoinedRoom() {
  NetworkService* net = Net();
  if (!net) return;
  // With any other join method the lobby does not start the hand-over.
  if (kz_GameData::Of(world()).lobbyJoinMethod != LobbyJoinMethod::DirectToMap) return;
  NetRoom* room = net->CurrentRoom();
  log().Info("Local client joined to the room '" + (room ? room->Name() : std::string()) + "'");
  // A second callback while MoveToMap is running must not start another hand-over; the coroutine
  // resets the flag on the paths where it gives up.
  if (!loadingMap_) {
    loadingMap_ = true;
    StartCoroutine(MoveToMap());
  }
}

Task kz_Lobby::MoveToMap() {
  NetworkService* net = Net();
  co_await WaitUntil{[net] { return net->InRoom(); }};
  // The deadline is fixed once, after the room is entered, so players who come and go do not
  // extend the wait.
  const double waitUntil = world().time().timeAsDouble + WaitForPlayersSeconds;
  while (net->InRoom() && !RoomReadyForMap(waitUntil)) co_await NextFrame{};
  if (!net->InRoom()) {
    // The player left during the wait; with the flag cleared, joining another room starts a new
    // hand-over.
    loadingMap_ = false;
    co_return;
  }
  // Stopped before the load so that messages meant for the map wait until its objects exist. The
  // error path below has to start it again, or the lobby would get no more messages.
  net->SetMessageQueueRunning(false);
  const NetValue* level = net->CurrentRoom()->CustomProperties().Find(PropertiesKeys::SceneNameKey);
  // Stays null when the property is missing or is not a string, so both cases end in the same
  // error as an empty name.
  const std::string* scene = level ? level->get_if<std::string>() : nullptr;
  if (!scene || scene->empty()) {
    log().Error("Lobby: the room's 'rLn' names no map; nothing is loaded");
    net->SetMessageQueueRunning(true);
    loadingMap_ = false;
    co_return;
  }
  world().LoadScene(*scene);
}

// MoveToMap asks once per frame. With WaitForPlayersInRoom at 4 and two players present, the
// answer is false until the deadline, 60 seconds by default, and then true; the default of 1 never
// waits.
bool kz_Lobby::RoomReadyForMap(double waitUntil) const {
  NetRoom* room = Net()->CurrentRoom();
  if (!room) return true;
  if (WaitForPlayersInRoom <= 1 || room->PlayerCount() >= WaitForPlayersInRoom) return true;
  if (room->CustomProperties().Find(PropertiesKeys::TimeState)) return true;  // the match runs
  if (world().time().timeAsDouble < waitUntil) return false;
  log().Info("Lobby: " + std::to_string(room->PlayerCount()) + " of " + std::to_string(WaitForPlayersInRoom) +
             " players in the room after the wait; the map loads");
  return true;
}

void kz_Lobby::OnJoinRoomFailed(NetError code, const std::string&) {
  // Other failures are dropped here without a message to the player.
  if (code != NetError::WrongPassword) return;
  if (kz_LobbyUI* ui = UI()) ui->ShowWrongPassword();
}

// The update is merged by name: rooms it does not mention stay cached. With A and B cached, an
// update that removes B and brings C leaves A and C.
void kz_Lobby::OnRoomListUpdate(const std::vector<RoomInfo>& rooms) {
  log().Info("Room list updated, total rooms: " + std::to_string(rooms.size()));
  for (const RoomInfo& room : rooms) {
    // Searched anew for each room, because the erase and push_back below can invalidate iterators.
    auto it = std::find_if(cachedRooms.begin(), cachedRooms.end(),
                           [&](const RoomInfo& r) { return r.name == room.name; });
    if (room.removedFromList) {
      if (it != cachedRooms.end()) cachedRooms.erase(it);
    } else if (it != cachedRooms.end()) {
      *it = room;
    } else {
      cachedRooms.push_back(room);
    }
  }
  // Rebuilt once after the whole update and from the full cache, not from the changes alone.
  if (kz_LobbyUI* ui = UI()) ui->RebuildRoomList(cachedRooms);
}

}  // namespace vekt
