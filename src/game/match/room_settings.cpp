/*
 * Copies the match options out of the room's properties and brings the local player into a team.
 * Awake publishes the instance, resets the counters and reads the options; Start then decides from
 * those options and the player's team property whether to schedule the automatic choice, offer the
 * menu's buttons or do nothing. Automatic and manual choices both end in Join, which announces the
 * team and hands it to the match manager. Awake has to come first, because Start relies on
 * AutoTeamSelection and on the team that ResetRoom may have cleared.
 */
#include "game/match/room_settings.h"

#include "game/match/collaborators.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/ui/game_texts.h"
#include "platform/network.h"

namespace vekt {

void kz_RoomSettings::Awake() {
  world().SetInstance(this);
  ResetRoom();
  NetworkService* net = NetworkService::Of(world());
  if (NetRoom* room = net ? net->CurrentRoom() : nullptr) {
    const NetTable& props = room->CustomProperties();
    props.TryGet(PropertiesKeys::RoomRoundKey, roundStyle);
    props.TryGet(PropertiesKeys::TeamSelectionKey, AutoTeamSelection);
    props.TryGet(PropertiesKeys::RoomGoal, GameGoal);
  }
}

void kz_RoomSettings::Start() {
  // Team choice once every object of the map is awake (the room menu included).
  const kz_GameData& data = kz_GameData::Of(world());
  NetworkService* net = NetworkService::Of(world());
  bool hasTeam = net && PlayerTeam(net->LocalPlayer()) != Team::None;
  // The room's automatic option counts only for players who come straight into the map; from the
  // waiting room the choice is automatic only when the player arrives without a team.
  bool automatic = (data.lobbyJoinMethod == LobbyJoinMethod::DirectToMap && AutoTeamSelection) ||
                   (data.lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && !hasTeam);
  kz_RoomMenu* menu = world().Instance<kz_RoomMenu>();
  if (automatic) {
    if (menu) menu->ShowTeamSelection(false);
    Invoke("SelectTeamAutomatically", kAutoSelectionDelay, [this] { SelectTeamAutomatically(); });
    return;
  }
  if (data.lobbyJoinMethod == LobbyJoinMethod::WaitingRoom) return;  // spawns with the team it brought
  if (!menu) return;
  menu->ShowTeamSelection(true);
  // The menu's buttons may outlive these settings: the listeners hold them by a handle.
  auto bind = [self = Ref<kz_RoomSettings>(this)](const Ref<Button>& button, auto act) {
    if (button)
      button->onClick.AddListener([self, act] {
        if (self) act(*self);
      });
  };
  bind(menu->Team1Button, [](kz_RoomSettings& s) { s.JoinTeam(Team::Team1); });
  bind(menu->Team2Button, [](kz_RoomSettings& s) { s.JoinTeam(Team::Team2); });
  bind(menu->AutoTeamButton, [](kz_RoomSettings& s) { s.SelectTeamAutomatically(); });
}

void kz_RoomSettings::ResetRoom() {
  NetworkService* net = NetworkService::Of(world());
  if (!net || !net->InRoom()) return;
  // The scores belong to the whole room, so one client writes them; the counters below belong to
  // each player.
  if (net->IsMasterClient()) {
    net->CurrentRoom()->SetCustomProperties(
        {{PropertiesKeys::Team1Score, int32_t{0}}, {PropertiesKeys::Team2Score, int32_t{0}}});
  }
  const kz_GameData& data = kz_GameData::Of(world());
  NetTable mine{{PropertiesKeys::KillsKey, int32_t{0}},
                {PropertiesKeys::DeathsKey, int32_t{0}},
                {PropertiesKeys::ScoreKey, int32_t{0}},
                {PropertiesKeys::UserRole, data.RolePrefix}};
  // A team picked in the waiting room must survive this reset: Start looks for it, and clearing it
  // would send the player through the automatic choice.
  if (data.lobbyJoinMethod == LobbyJoinMethod::DirectToMap)
    mine.Set(PropertiesKeys::TeamKey, EnumName(Team::None));
  net->LocalPlayer().SetCustomProperties(mine);
}

Team kz_RoomSettings::AutomaticTeam() const {
  NetworkService* net = NetworkService::Of(world());
  if (!MatchRules(world()).PlaysInTeams()) return Team::All;
  int team1 = 0, team2 = 0;
  if (net) {
    for (const NetPlayer& p : net->PlayerList()) {
      if (p.IsLocal()) continue;  // the local player is choosing
      Team t = PlayerTeam(p);
      // Each comparison adds 0 or 1, so players whose team is None or All count for neither side.
      // With three others in Team1 and two in Team2 the result is Team2; at two each, or with no
      // network, it is Team1.
      team1 += t == Team::Team1;
      team2 += t == Team::Team2;
    }
  }
  return team2 < team1 ? Team::Team2 : Team::Team1;
}

void kz_RoomSettings::SelectTeamAutomatically() {
  Join(AutomaticTeam());
}

void kz_RoomSettings::JoinTeam(Team team) {
  Join(team);
}

void kz_RoomSettings::Join(Team team) {
  NetworkService* net = NetworkService::Of(world());
  std::string nick = net ? net->NickName() : std::string();
  if (IKillFeedSender* feed = FindInterface<IKillFeedSender>(world())) {
    // Without two sides there is no team name to announce, so the message says only that the
    // player joined the match.
    if (team == Team::All || !MatchRules(world()).PlaysInTeams()) {
      feed->SendTeamHighlightMessage(nick, kz_GameTexts::JoinedInMatch, team);
    } else {
      const kz_GameData& data = kz_GameData::Of(world());
      std::string name = team == Team::Team1   ? data.Team1Name
                         : team == Team::Team2 ? data.Team2Name
                                               : EnumName(team);
      feed->SendTeamHighlightMessage(nick, kz_GameTexts::JoinIn + name, team);
    }
  }
  kz_GameManager* manager = kz_GameManager::Instance();
  if (!manager) {
    log().Error("No match manager in this map: the team choice is dropped");
    return;
  }
  // In modes that wait for the round's end, a choice made while a round is playing only records
  // the team and notifies the menu; returning here keeps the player from spawning mid-round.
  if (manager->Rules().JoinWaitsForRoundEnd() && manager->GameMatchState == MatchState::Playing) {
    manager->SetLocalPlayerToTeam(team);
    if (kz_RoomMenu* menu = world().Instance<kz_RoomMenu>()) menu->onWaitRoundFinish.Invoke(team);
    return;
  }
  if (kz_RoomMenu* menu = world().Instance<kz_RoomMenu>()) menu->ShowTeamSelection(false);
  manager->SpawnPlayer(team);
}

}  // namespace vekt
