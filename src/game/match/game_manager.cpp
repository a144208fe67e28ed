/*
 * Runs one match on each client: it binds the game mode, spawns the local player, follows the
 * match state and keeps records of the other participants. A mode offers itself through
 * IsGameMode, and from then on points, kills, deaths and room events are passed on to it. Spawning
 * goes from SpawnPlayer through SpawnPlayerModel, which creates the body at a spawn point or
 * leaves that to the jump button. The master client alone decides the match state and sends it by
 * RPC; the others take it over on arrival. Play time and the joined flag are reset in Awake, so
 * later steps rely on Awake having run.
 */
#include "game/match/game_manager.h"

#include <algorithm>

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/spawn_point.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {

// The bound mode's share of the room callbacks, registered beside the manager's own.
class kz_GameManager::ModeCallbacks : public NetCallbacks {
 public:
  // Holds the mode by a handle that is asked again at every callback, so a room event that comes
  // after the mode component is gone is dropped.
  explicit ModeCallbacks(InterfaceRef<IGameMode> mode) : mode_(mode) {}
  void OnPlayerEnteredRoom(const NetPlayer& player) override {
    if (IGameMode* m = mode_.get()) m->OnOtherPlayerEnter(player);
  }
  void OnPlayerLeftRoom(const NetPlayer& player) override {
    if (IGameMode* m = mode_.get()) m->OnOtherPlayerLeave(player);
  }
  void OnRoomPropertiesUpdate(const NetTable& changed) override {
    if (IGameMode* m = mode_.get()) m->OnRoomPropertiesUpdate(changed);
  }

 private:
  InterfaceRef<IGameMode> mode_;
};

kz_GameManager::kz_GameManager() = default;
kz_GameManager::~kz_GameManager() = default;

// ---------------------------------------------------------------------------------------------
// Look-ups

kz_GameManager* kz_GameManager::Instance() {
  return CurrentInstance<kz_GameManager>();
}

// Without a manager in the scene the answer is false, so callers need no check of their own.
bool kz_GameManager::isLocalAlive() {
  kz_GameManager* m = Instance();
  return m && m->LocalActor->isAlive;
}

void kz_GameManager::setLocalAlive(bool alive) {
  if (kz_GameManager* m = Instance()) m->LocalActor->isAlive = alive;
}

NetworkService* kz_GameManager::net() const {
  return NetworkService::Of(world());
}

GameMode kz_GameManager::RoomGameMode() {
  NetworkService* n = net();
  // The fallback outside a room is not cached. Caching it would pin the match to FFA even after a
  // room with another mode is joined.
  if (!n || !n->InRoom()) return GameMode::FFA;
  if (!modeCached_) {
    roomMode_ = vekt::RoomGameMode(n);
    modeCached_ = true;
  }
  return roomMode_;
}

// The bound mode's own rules win. Otherwise the stock rules are read again at every call into one
// member, so a reference kept by a caller changes with the next call.
const IModeRules& kz_GameManager::Rules() {
  if (IGameMode* m = GameModeLogic())
    if (const IModeRules* rules = m->Rules()) return *rules;
  stockRules_.Read(world(), RoomGameMode());
  return stockRules_;
}

// The rules name the team that earns the point, or none; a kill that scores nothing, or a mode
// without rules, ends here. The point goes to the mode directly, as the mode is known to be the
// bound one.
void kz_GameManager::ScoreKill(const KillCredit& kill) {
  IGameMode* m = GameModeLogic();
  const IModeRules* rules = m ? m->Rules() : nullptr;
  if (!rules) return;
  if (std::optional<Team> team = rules->PointForKill(kill)) m->OnLocalPoint(1, *team);
}

// Gives rules even where no manager exists, for instance before a match scene is up. The stock
// copy then lives with the World and is refreshed on each call.
const IModeRules& MatchRules(World& world) {
  if (kz_GameManager* m = world.Instance<kz_GameManager>()) return m->Rules();
  StockModeRules& stock = world.Statics<StockModeRules>();
  stock.Read(world, RoomGameMode(NetworkService::Of(world)));
  return stock;
}

int kz_GameManager::PlayersInRoom() const {
  NetworkService* n = net();
  NetRoom* room = n ? n->CurrentRoom() : nullptr;
  return room ? room->PlayerCount() : 0;
}

// Counts by the team property of the players in the room, not by spawned bodies, so a player who
// has chosen a team but not spawned counts too.
int kz_GameManager::PlayersInTeam(Team team) const {
  NetworkService* n = net();
  if (!n) return 0;
  int count = 0;
  for (const NetPlayer& p : n->PlayerList())
    if (PlayerTeam(p) == team) ++count;
  return count;
}

// StartPlayTime is set in Awake and moved to the first spawn when the player had not joined
// before, so time spent in the menu is then left out.
float kz_GameManager::PlayedTime() const {
  return world().time().time - StartPlayTime;
}

Camera* kz_GameManager::CameraRendered() const {
  if (cameraRender) return cameraRender.get();
  return Camera::Main(world());
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void kz_GameManager::Awake() {
  world().SetInstance(this);
  NetworkService* n = net();
  // Awake and OnEnable share this flag, so whichever comes first registers and the room callbacks
  // do not arrive twice. OnDisable clears it, which lets a later OnEnable register again.
  if (n && !registered) {
    n->AddCallbackTarget(this);
    registered = true;
  }
  // OnDisconnected stops the queue; without this line a following match would receive no messages.
  if (n) n->SetMessageQueueRunning(true);

  // This record belongs to the World, not to this component, so values from an earlier match would
  // otherwise carry over. A Joined left at true would keep AfterSpawnSetup from restarting the
  // play time.
  Shared& s = shared(world());
  s.Joined = false;
  s.SuicideCount = 0;
  StartPlayTime = world().time().time;

  LocalActor->isRealPlayer = true;
  LocalActor->Name = n ? n->NickName() : std::string();
  if (kz_UCrosshair* crosshair = world().Instance<kz_UCrosshair>()) crosshair->Show(false);

  if (MiniMapCanvas)
    MiniMapCanvas->setEnabled(false);
  else
    log().Info("Minimap is enabled but not integrated in this map");

  // The names must match the strings used in SetGameState and OnPlayerEnteredRoom, as the calls
  // are found by name.
  if (NetworkView* view = GetComponent<NetworkView>()) {
    view->RegisterRpc("RPCMatchState", this, &kz_GameManager::RPCMatchState);
    view->RegisterRpc("RPCSyncGame", this, &kz_GameManager::RPCSyncGame);
  } else {
    log().Error("The match manager has no network view: the match state reaches no other client");
  }

  // The button may outlive this manager: the listener holds it by a handle.
  if (JumpButton)
    JumpButton->onClick.AddListener([self = Ref<kz_GameManager>(this)] {
      if (self) self->SpawnPlayerModel();
    });

  // In the waiting-room flow the team was chosen before this scene, so the player is spawned after
  // two seconds without a menu. A player still without a team is left to choose one.
  if (kz_GameData::Of(world()).lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && n &&
      PlayerTeam(n->LocalPlayer()) != Team::None) {
    Invoke("SpawnPlayerWithCurrentTeam", 2.0f, [this] { SpawnPlayerWithCurrentTeam(); });
  }
}

void kz_GameManager::OnEnable() {
  NetworkService* n = net();
  if (n && !registered) {
    n->AddCallbackTarget(this);
    registered = true;
  }
  kz_EventHandler::Of(world()).onRemoteActorChange.Subscribe(
      *this, [this](const std::string& name, const VektPlayerPtr& data, bool spawning) {
        OnRemoteActorChange(name, data, spawning);
      });
}

// Modes are expected to have bound themselves through IsGameMode by now; without one, points and
// kills go nowhere.
void kz_GameManager::Start() {
  if (!GameModeLogic()) log().Warning("No Game Mode has been assigned yet!");
}

void kz_GameManager::OnDisable() {
  kz_EventHandler::Of(world()).onRemoteActorChange.Unsubscribe(this);
  if (NetworkService* n = net(); n && registered) n->RemoveCallbackTarget(this);
  registered = false;
  UnbindModeHooks();
}

void kz_GameManager::OnApplicationQuit() {
  if (NetworkService* n = net(); n && n->IsConnected()) n->Disconnect();
}

void kz_GameManager::UnbindModeHooks() {
  if (modeCallbacks_) {
    // The service must let go of the callback object before reset destroys it, or it would be left
    // with a dangling pointer.
    if (NetworkService* n = net()) n->RemoveCallbackTarget(modeCallbacks_.get());
    modeCallbacks_.reset();
  }
  if (IGameMode* mode = GameModeLogic()) kz_EventHandler::Of(world()).onLocalPlayerDeath.Unsubscribe(mode);
}

// ---------------------------------------------------------------------------------------------
// The mode

bool kz_GameManager::IsGameMode(GameMode mode, IGameMode* logic) {
  // Each mode in the scene may offer itself; those that do not fit the room's mode get false and
  // should stay idle. The first one that fits is bound, and a second is refused.
  if (RoomGameMode() != mode) return false;
  if (GameModeLogic()) {
    log().Error("A GameMode has been assigned before, only 1 game mode can be assigned per match.");
    return false;
  }
  gameModeLogic_.Set(logic);
  // The handle stays empty when the logic is not a scene component, so it is tested after the
  // assignment rather than the raw pointer.
  if (!gameModeLogic_) {
    log().Error("A GameMode logic must be a scene component");
    return false;
  }
  modeCallbacks_ = std::make_unique<ModeCallbacks>(gameModeLogic_);
  if (NetworkService* n = net()) n->AddCallbackTarget(modeCallbacks_.get());
  // The listener captures a handle instead of the raw pointer, as the event may be raised after
  // the mode is gone.
  InterfaceRef<IGameMode> bound = gameModeLogic_;
  kz_EventHandler::Of(world()).onLocalPlayerDeath.Subscribe(logic, [bound] {
    if (IGameMode* m = bound.get()) m->OnLocalPlayerDeath();
  });
  log().Info("Game Mode: " + GameModeDisplayName(mode));
  return true;
}

// The flag is raised before the mode is told, so a spawn the mode asks for in OnFinishTime is
// already refused by SpawnPlayer.
void kz_GameManager::OnGameTimeFinish(bool gameOver) {
  GameFinish = true;
  if (IGameMode* m = GameModeLogic()) m->OnFinishTime(gameOver);
}

// Points meant for a mode other than the room's are dropped, so objects of several modes can share
// a map.
void kz_GameManager::SetPoint(int points, GameMode mode, Team team) {
  IGameMode* m = GameModeLogic();
  if (m && mode == RoomGameMode()) m->OnLocalPoint(points, team);
}

void kz_GameManager::SetPointFromLocalPlayer(int points, GameMode mode) {
  SetPoint(points, mode, LocalPlayerTeam);
}

void kz_GameManager::OnLocalPlayerKill() {
  if (IGameMode* m = GameModeLogic()) m->OnLocalPlayerKill();
}

bool kz_GameManager::isLocalPlayerWinner() const {
  IGameMode* m = GameModeLogic();
  return m && m->isLocalPlayerWinner();
}

// ---------------------------------------------------------------------------------------------
// Teams and spawning

void kz_GameManager::SetLocalPlayerToTeam(Team team) {
  if (NetworkService* n = net())
    n->LocalPlayer().SetCustomProperties({{PropertiesKeys::TeamKey, EnumName(team)}});
  LocalPlayerTeam = team;
  // Joining here, before a body exists, means the later spawn keeps the StartPlayTime already set.
  shared(world()).Joined = true;
}

// True means that the join was accepted, not that a body exists: SpawnPlayerModel may just have
// opened the spawn menu. A pending spawn, spectator mode and a finished match each answer false.
bool kz_GameManager::SpawnPlayer(Team t_team) {
  if (spawnInQueque) return false;
  kz_RoomMenu* menu = world().Instance<kz_RoomMenu>();
  if (menu && menu->SpectatorMode) {
    menu->WaitForSpectator = true;
    return false;
  }
  // The old body goes before the finish test, so after the end of the match a respawn request
  // still removes it but creates no new one.
  if (LocalPlayer) {
    if (NetworkService* n = net()) n->Destroy(*LocalPlayer);
  }
  if (GameFinish) {
    if (kz_RoomCamera* cam = world().Instance<kz_RoomCamera>()) cam->SetActive(false);
    return false;
  }
  // The team is published first, because the other clients count teams by this property and may
  // start the match on its change.
  if (NetworkService* n = net())
    n->LocalPlayer().SetCustomProperties({{PropertiesKeys::TeamKey, EnumName(t_team)}});
  LocalPlayerTeam = t_team;
  SpawnPlayerModel(t_team);
  AfterSpawnSetup();
  return true;
}

// The team decides only when there is no player profile. With one, the equipped character does: 0,
// 1 and 2 give Alex, Legion and Jazz, and other numbers give Player1.
std::string kz_GameManager::CharacterTemplate(Team team, bool logChoice) {
  const kz_GameData& data = kz_GameData::Of(world());
  std::string name = team == Team::Team2 ? data.Player2 : data.Player1;
  if (logChoice) log().Info("Worked in this :1");
  if (PlayerInfo* profile = AppManager::PlayerInfoInstance()) {
    if (logChoice) log().Info("Worked in this");
    switch (profile->PlayerEquipedCharacterID) {
      case 0:
        name = data.Alex;
        break;
      case 1:
        name = data.Legion;
        break;
      case 2:
        name = data.Jazz;
        break;
      default:
        name = data.Player1;
        break;
    }
  }
  return name;
}

// There are three outcomes: a body at a spawn point when AutoInstanciate is set, a body at once
// when the plane has finished its flight without this player, or else the spawn menu, whose button
// finishes the job. The team is stored first because the button's overload takes no argument.
void kz_GameManager::SpawnPlayerModel(Team team) {
  playerTeam = team;
  IMatchAirplane* plane = Airplane.get();
  if (plane) plane->initialize();
  if (!AutoInstanciate) {
    if (plane && plane->ThrowCame() && !plane->PlayerSpawned()) {
      InstanciatePlayer(team);  // the flight is over: out at once
      return;
    }
    if (SpawnMenu) SpawnMenu->SetActive(true);
    return;
  }
  Vector3 position;
  Quaternion rotation;
  if (!GetSpawn(PointsOf(team), position, rotation)) return;
  NetworkService* n = net();
  std::string name = CharacterTemplate(team, false);
  GameObject* player = n ? n->Instantiate(name, position, rotation, NetArgs(playerTeam)) : nullptr;
  if (!player) {
    log().Error("The local player could not be created from the template " + name);
    return;
  }
  LocalPlayer = player;
  AttachLocalActor(*player);
}

void kz_GameManager::SpawnPlayerModel() {
  InstanciatePlayer(playerTeam);
}

// The argument is ignored; playerTeam, stored by SpawnPlayerModel(Team), decides the template and
// is sent with the body.
void kz_GameManager::InstanciatePlayer(Team) {
  IMatchAirplane* plane = Airplane.get();
  if (plane) plane->SetPlayerSpawned(true);
  std::string name = CharacterTemplate(playerTeam, true);
  NetworkService* n = net();
  // Without a plane the player appears at the manager's own position, not at a spawn point.
  Vector3 position = plane ? plane->JumpPosition() : transform().position();
  GameObject* player = n ? n->Instantiate(name, position, math::Identity(), NetArgs(playerTeam)) : nullptr;
  if (!player) {
    log().Error("The local player could not be created from the template " + name);
    return;
  }
  LocalPlayer = player;
  GunPickUpData startingGun;
  startingGun.ID = kz_GameData::kStartingGunID;
  // The gun is handed over before AttachLocalActor raises the spawn event, so listeners find the
  // player already armed.
  if (IGunReceiver* guns = FindInterfaceIn<IGunReceiver>(*player)) guns->PickUpGun(startingGun);
  AttachLocalActor(*player);
  if (SpawnMenu) SpawnMenu->SetActive(false);
}

// Steps shared by both ways in: the local record, the first-time banner, the spawn event.
void kz_GameManager::AttachLocalActor(GameObject& player) {
  // Body, view, team and aim point are recorded before the spawn event below, because its
  // listeners may read LocalActor.
  LocalActor->Actor = &player.transform();
  LocalActor->ActorView = player.GetComponent<NetworkView>();
  LocalActor->Team = playerTeam;
  IAimPositionSource* aim = FindInterfaceIn<IAimPositionSource>(player);
  LocalActor->AimPosition = aim ? aim->AimPositionReference() : nullptr;
  // EnterInGamePlay turns true at the first spawn and is not cleared here, so respawns skip the
  // banner.
  if (!EnterInGamePlay) {
    if (kz_MatchInformationDisplay* info = world().Instance<kz_MatchInformationDisplay>())
      info->DisplayInfo();
  }
  EnterInGamePlay = true;
  kz_EventHandler::Of(world()).PlayerLocalSpawnEvent();
  if (kz_UCrosshair* crosshair = world().Instance<kz_UCrosshair>()) crosshair->Show(true);
}

void kz_GameManager::AfterSpawnSetup() {
  if (kz_RoomCamera* cam = world().Instance<kz_RoomCamera>()) cam->SetActive(false);
  if (kz_UIReferences* ui = world().Instance<kz_UIReferences>()) ui->FinalFade(false, false, 0);
  LockCursor(world(), true);
  Shared& s = shared(world());
  // Only the first spawn of a player who had not joined restarts the play time; on a respawn
  // Joined is already true and the time runs on.
  if (!s.Joined) StartPlayTime = world().time().time;
  s.Joined = true;
  if (MiniMapCanvas)
    MiniMapCanvas->setEnabled(true);
  else
    log().Warning("MiniMap addon is enabled but not integrated in this scene");
}

// Takes the team from the player's property, which the waiting room has set, and then does what
// the team menu would: lock the cursor, mark the player as playing and hide the menus.
void kz_GameManager::SpawnPlayerWithCurrentTeam() {
  NetworkService* n = net();
  SpawnPlayer(n ? PlayerTeam(n->LocalPlayer()) : Team::None);
  LockCursor(world(), true);
  if (kz_RoomMenu* menu = world().Instance<kz_RoomMenu>()) {
    menu->isPlaying = true;
    menu->ShowMenu(false);
  }
  if (kz_UIReferences* ui = world().Instance<kz_UIReferences>(); ui && ui->ButtonsClassPlay)
    ui->ButtonsClassPlay->SetActive(false);
}

// Does nothing for someone who has no body yet, so a player still choosing a team is not forced
// into the match.
void kz_GameManager::SpawnPlayerIfAlreadyInstanced() {
  if (!LocalPlayer) return;
  NetworkService* n = net();
  SpawnPlayer(n ? PlayerTeam(n->LocalPlayer()) : Team::None);
}

void kz_GameManager::DestroyPlayer(bool ActiveCamera) {
  if (LocalPlayer) {
    if (NetworkService* n = net()) n->Destroy(*LocalPlayer);
  }
  if (kz_RoomCamera* cam = world().Instance<kz_RoomCamera>()) cam->SetActive(ActiveCamera);
}

// ---------------------------------------------------------------------------------------------
// Waiting for players and the match state

bool kz_GameManager::WaitForPlayers(int MinPlayers) {
  // Answers true when the match has to wait. With a minimum of 4 in a team mode, four players all
  // in Team1 still wait, since each side needs at least one. A minimum of 1 or less skips the
  // count and goes to Waiting as well.
  if (MinPlayers > 1) {
    int inRoom = PlayersInRoom();
    if (!Rules().PlaysInTeams()) {
      if (inRoom >= MinPlayers) return false;
    } else if (inRoom >= MinPlayers && PlayersInTeam(Team::Team1) > 0 && PlayersInTeam(Team::Team2) > 0) {
      onAllPlayersRequiredIn.Invoke();
      return false;
    }
  }
  // Kept for CheckPlayersInMatch and the waiting text, which run later without the argument.
  WaitingPlayersAmount = MinPlayers;
  SetGameState(MatchState::Waiting);
  return true;
}

void kz_GameManager::ShowWaitingText() {
  if (kz_UIReferences* ui = world().Instance<kz_UIReferences>())
    ui->SetWaitingPlayersText(FormatText(kz_GameTexts::WaitingPlayers, PlayersInRoom(), WaitingPlayersAmount),
                              true);
}

void kz_GameManager::CheckPlayersInMatch() {
  IMatchClock* clock = FindInterface<IMatchClock>(world());
  // Team changes go on during the match; this test keeps them from starting the clock a second
  // time.
  if ((clock && clock->Initialized()) || GameMatchState != MatchState::Waiting) return;
  kz_UIReferences* ui = world().Instance<kz_UIReferences>();
  if (PlayersInRoom() < WaitingPlayersAmount) {
    ShowWaitingText();
    return;
  }
  if (Rules().PlaysInTeams()) {
    bool bothTeams = PlayersInTeam(Team::Team1) > 0 && PlayersInTeam(Team::Team2) > 0;
    // Balance matters only when two or more are required: with 2 required and both in Team1 the
    // wait goes on, while with 1 required a lone player starts at once.
    if (!bothTeams && WaitingPlayersAmount >= 2) {
      if (ui) ui->SetWaitingPlayersText("Waiting for balance team players", true);
      return;
    }
  }
  NetworkService* n = net();
  // Just the master starts the clock and, inside SetGameState, sends the new state. The steps
  // after that run on each client that reaches this point.
  if (clock && n && n->IsMasterClient()) clock->InitAfterWait();
  SetGameState(MatchState::Starting);
  if (clock) clock->SetTimeState(RoomTimeState::Started, true);
  onAllPlayersRequiredIn.Invoke();
  if (ui) ui->SetWaitingPlayersText(ui->WaitingPlayersText ? ui->WaitingPlayersText->text() : "", false);
}

// On other clients this is a no-op, so shared code may call it freely. The master sets its own
// state by receiving the call too; without a network view it changes only its local copy.
void kz_GameManager::SetGameState(MatchState state) {
  NetworkService* n = net();
  if (!n || !n->IsMasterClient()) return;
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("RPCMatchState", Rpc::All(), state);
  else
    GameMatchState = state;
}

// The match state is the master's to decide: any client may send the call, only the master's counts.
bool kz_GameManager::FromMaster(const char* call, const NetMessageInfo& info) {
  if (info.sender.IsMasterClient()) return true;
  log().Warning(std::string("A \"") + call + "\" from " + info.sender.NickName() +
                ", who is not the master client, was dropped");
  return false;
}

void kz_GameManager::RPCMatchState(MatchState state, const NetMessageInfo& info) {
  if (FromMaster("RPCMatchState", info)) GameMatchState = state;
}

void kz_GameManager::RPCSyncGame(MatchState state, const NetMessageInfo& info) {
  if (!FromMaster("RPCSyncGame", info)) return;
  log().Info("Game sync by master, match state: " + EnumName(state));
  GameMatchState = state;
  NetworkService* n = net();
  // The master already runs the clock, so the rest is for a client that has just come in.
  if (!n || n->IsMasterClient()) return;
  IMatchClock* clock = FindInterface<IMatchClock>(world());
  if (!clock) return;
  clock->Init();
  // The one match of the room is over (a placement or kill goal ended it before this player came): it
  // ends here too, with the banner and summary, instead of a match of the newcomer's own.
  RoundStyle style = RoundStyle::Rounds;
  // The style stays Rounds when the room does not carry the property, so such a room is not ended
  // here.
  if (NetRoom* room = n->CurrentRoom()) room->CustomProperties().TryGet(PropertiesKeys::RoomRoundKey, style);
  if (state == MatchState::Finishing && style == RoundStyle::OneMacht) clock->FinishRound();
}

// ---------------------------------------------------------------------------------------------
// Room callbacks

void kz_GameManager::OnPlayerEnteredRoom(const NetPlayer& player) {
  NetworkService* n = net();
  // One answer is enough, and only the master's would be accepted. The newcomer needs it because
  // it was not there for the earlier RPCMatchState calls.
  if (!n || !n->IsMasterClient()) return;
  log().Info("Player connected: " + player.NickName());
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("RPCSyncGame", Rpc::To(player), GameMatchState);
}

void kz_GameManager::OnPlayerLeftRoom(const NetPlayer& player) {
  log().Info("Player disconnected: " + player.NickName());
}

void kz_GameManager::OnPlayerPropertiesUpdate(const NetPlayer&, const NetTable& changed) {
  // A team choice is what can complete the line-up, so other property changes, such as kills or
  // score, are ignored. A value that is not text counts as no team.
  const NetValue* value = changed.Find(PropertiesKeys::TeamKey);
  if (!value) return;
  const std::string* text = value->get_if<std::string>();
  Team team = text ? TeamFromProperty(*text) : Team::None;
  if (team != Team::None)
    CheckPlayersInMatch();
  else if (GameMatchState == MatchState::Waiting)
    ShowWaitingText();
}

void kz_GameManager::OnMasterClientSwitched(const NetPlayer& newMaster) {
  log().Info("The old masterclient left, we have a new masterclient: " + newMaster.NickName());
  if (kz_ChatRoom* chat = world().Instance<kz_ChatRoom>())
    chat->AddMessage("We have a new masterclient: " + newMaster.NickName());
}

void kz_GameManager::OnDisconnected(DisconnectCause cause) {
  log().Info("Clean up a bit after server quit, cause: " + std::string(DisconnectCauseName(cause)));
  // Messages are held back while the scene changes; the next manager's Awake lets them run again.
  if (NetworkService* n = net()) n->SetMessageQueueRunning(false);
  const std::string& scene = kz_GameData::Of(world()).OnDisconnectScene;
  if (!scene.empty()) world().LoadScene(scene);
}

// ---------------------------------------------------------------------------------------------
// Spawn points

std::vector<Ref<Transform>>& kz_GameManager::PointsOf(Team team) {
  // Returns the list itself, so callers prune and extend it in place. Every team other than Team1
  // and Team2 shares AllSpawnPoints.
  if (team == Team::Team1) return DeltaSpawnPoint;
  if (team == Team::Team2) return ReconSpawnPoint;
  return AllSpawnPoints;
}

namespace {
// Destroyed points leave empty handles behind. They must go before a list is counted or indexed,
// or a random pick could hit one.
void DropGone(std::vector<Ref<Transform>>& points) {
  std::erase_if(points, [](const Ref<Transform>& t) { return !t; });
}
}  // namespace

void kz_GameManager::RegisterSpawnPoint(kz_SpawnPoint& point) {
  auto& list = PointsOf(point.m_Team);
  DropGone(list);
  for (auto& t : list)
    if (t.get() == &point.transform()) return;  // filed already (enabled again)
  list.emplace_back(&point.transform());
}

// On false the outputs are untouched. The offset spreads players sideways but keeps a fixed
// height: with a SpawnSpace of 3 and a random (0.5, y, -0.5) the player stands at (+1.5, +0.55,
// -1.5) from the point. A point without the component has no spread.
bool kz_GameManager::GetSpawn(std::vector<Ref<Transform>>& points, Vector3& position, Quaternion& rotation) {
  DropGone(points);
  if (points.empty()) {
    log().Error("No spawn point to spawn at: the map registers none for this team");
    return false;
  }
  Transform& point = *points[static_cast<size_t>(world().random().Range(0, static_cast<int>(points.size())))];
  Vector3 sphere = world().random().InsideUnitSphere();
  kz_SpawnPoint* info = point.GetComponent<kz_SpawnPoint>();
  float space = info ? info->SpawnSpace : 0.0f;
  position = point.position() + Vector3(sphere.x * space, 0.55f, sphere.z * space);
  rotation = point.rotation();
  return true;
}

Transform* kz_GameManager::GetAnSpawnPoint() {
  DropGone(AllSpawnPoints);
  if (AllSpawnPoints.empty()) return nullptr;
  return AllSpawnPoints[static_cast<size_t>(
                            world().random().Range(0, static_cast<int>(AllSpawnPoints.size())))]
      .get();
}

// Null when the team has no points, so callers must test the result.
Transform* kz_GameManager::GetAnTeamSpawnPoint(Team team, bool sequencial) {
  auto& list = PointsOf(team);
  DropGone(list);
  if (list.empty()) return nullptr;
  int size = static_cast<int>(list.size());
  if (!sequencial) return list[static_cast<size_t>(world().random().Range(0, size))].get();
  int32_t& cursor = team == Team::Team1 ? currentDeltaSpawnPoint : currentReconSpawnPoint;
  // The cursor moves before it is used and wraps round: with 3 points, 2 is followed by 0. The
  // modulo also brings it back into range after the list has shrunk, and the next line catches a
  // negative start.
  cursor = (cursor + 1) % size;
  if (cursor < 0) cursor = 0;
  return list[static_cast<size_t>(cursor)].get();
}

// ---------------------------------------------------------------------------------------------
// Participants

void kz_GameManager::OnRemoteActorChange(const std::string& actorName, const VektPlayerPtr& playerData,
                                         bool spawning) {
  // Records are keyed by name. A known name is updated in place, so a respawn does not add a
  // second entry.
  for (VektPlayerPtr& record : OthersActorsInScene) {
    if (!record || record->Name != actorName) continue;
    if (spawning) {
      if (playerData)
        record = playerData;
      else
        record->isAlive = true;
    } else if (!record->Actor) {
      // A despawn counts as death only once the body is gone; while the record still has an Actor
      // it stays as it was.
      record->isAlive = false;
    }
    return;
  }
  if (!spawning) return;
  if (!playerData) {
    log().Warning("Actor data for " + actorName + " has not been build yet.");
    return;
  }
  // FindActor compares by view, so a record without one would not be found by player or view
  // identifier.
  if (!playerData->ActorView && playerData->Actor)
    playerData->ActorView = playerData->Actor->GetComponent<NetworkView>();
  OthersActorsInScene.push_back(playerData);
}

// The others are searched first, then the local body, which is not looked up through the list. The
// result can be null even for a known player whose body is gone.
Transform* kz_GameManager::FindActor(const NetPlayer& player) {
  for (const VektPlayerPtr& r : OthersActorsInScene)
    if (r && r->ActorView && r->ActorView->ownerActorNr() == player.ActorNumber()) return r->Actor.get();
  if (LocalPlayer) {
    NetworkView* view = LocalPlayer->GetComponent<NetworkView>();
    if (view && view->ownerActorNr() == player.ActorNumber()) return &LocalPlayer->transform();
  }
  return nullptr;
}

Transform* kz_GameManager::FindActor(int32_t ViewID) {
  for (const VektPlayerPtr& r : OthersActorsInScene)
    if (r && r->ActorView && r->ActorView->viewId() == ViewID) return r->Actor.get();
  if (LocalPlayer) {
    NetworkView* view = LocalPlayer->GetComponent<NetworkView>();
    if (view && view->viewId() == ViewID) return &LocalPlayer->transform();
  }
  return nullptr;
}

// Others match by the name of their game object, the local player by the nickname of the view's
// owner. Both need a living body object, unlike GetVektPlayer, which finds records by name alone.
VektPlayerPtr kz_GameManager::FindActor(const std::string& actorName) {
  for (const VektPlayerPtr& r : OthersActorsInScene)
    if (r && r->Actor && r->Actor->gameObject().name() == actorName) return r;
  if (LocalPlayer) {
    NetworkView* view = LocalPlayer->GetComponent<NetworkView>();
    if (view && view->Owner().NickName() == actorName) return LocalActor;
  }
  return nullptr;
}

VektPlayerPtr kz_GameManager::GetVektPlayer(const std::string& nickName) {
  for (const VektPlayerPtr& r : OthersActorsInScene)
    if (r && r->Name == nickName) return r;
  NetworkService* n = net();
  if (n && nickName == n->NickName()) return LocalActor;
  return nullptr;
}

std::vector<VektPlayerPtr> kz_GameManager::GetNonTeamMatePlayers(bool includeBots) {
  // Outside a team mode nobody is a team mate: everyone shares `All` (bots `None`), and that value
  // only says the participant is in the match.
  const bool teams = Rules().PlaysInTeams();
  std::vector<VektPlayerPtr> out;
  // Dead participants are included, so callers that need living targets must check isAlive.
  for (const VektPlayerPtr& r : OthersActorsInScene)
    if (r && (!teams || r->Team != LocalPlayerTeam) && (r->isRealPlayer || includeBots)) out.push_back(r);
  return out;
}

}  // namespace vekt
