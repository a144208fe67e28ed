// The master's match state on every client, waiting for players, and the room callbacks.
#include <gtest/gtest.h>

#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "match/match_fixture.h"

namespace vekt::test {
namespace {

TEST(MatchState, MasterDecidesAndALateJoinerIsSynced) {
  MatchRoom m(3);
  // Only clients 0 and 1 gather here; client 2 is kept outside to be the late joiner.
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena", 2));

  // A client that is not the master cannot change the state.
  m.manager(1).SetGameState(MatchState::Finishing);
  // The steps give a wrongly sent state time to arrive; without them the checks below could pass
  // too early.
  m.Step(5);
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Starting);
  EXPECT_EQ(m.manager(1).GameMatchState, MatchState::Starting);

  m.manager(0).SetGameState(MatchState::Playing);
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(1).GameMatchState == MatchState::Playing; }));
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Playing);

  // A third player enters while the match is played: the master syncs it alone.
  EXPECT_TRUE(m.world(1).log().Has("Game sync by master, match state: Starting")) << "synced when it entered";
  // Client 1 was synced when it entered, so its clock may have been started already. The count is
  // compared with this value instead of zero.
  int earlierInits = m.clock(1).inits;
  ASSERT_TRUE(m.JoinAndLoad(2, "Arena"));
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(2).GameMatchState == MatchState::Playing; }))
      << Dump(m.world(2).log());
  EXPECT_TRUE(m.world(0).log().Has("Player connected: client2"));
  EXPECT_TRUE(m.world(2).log().Has("Game sync by master, match state: Playing"));
  EXPECT_EQ(m.clock(2).inits, 1) << "the late joiner starts its clock";
  EXPECT_EQ(m.clock(1).inits, earlierInits) << "only the player who entered is synced";
  // The one sync is from client 1's own entry; a sync sent to everybody for client 2 would make it
  // two.
  EXPECT_EQ(m.world(1).log().CountFragment("Game sync by master"), 1u);
  EXPECT_EQ(m.clock(0).inits, 0) << "the master is never synced";
  EXPECT_FALSE(m.world(1).log().HasFragment("Player connected")) << "only the master answers a newcomer";
}

// A player who enters after the round ended: in a room of one match its round is over as well; in a
// room of rounds the next round is still to come.
TEST(MatchState, ALateJoinerSyncedWhileFinishingEndsItsRoundOnlyInARoomOfOneMatch) {
  for (const RoundStyle style : {RoundStyle::OneMacht, RoundStyle::Rounds}) {
    SCOPED_TRACE(EnumName(style));
    MatchRoom m(2);
    // The master is alone at first, so the state is Finishing before client 1 enters.
    ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, false, style), "Island", 1));
    m.manager(0).SetGameState(MatchState::Finishing);
    m.Step(3);
    ASSERT_TRUE(m.JoinAndLoad(1, "Island"));
    // The clock start shows that the sync has arrived; only then do the state and the finish count
    // mean anything.
    ASSERT_TRUE(m.StepUntil([&] { return m.clock(1).inits == 1; })) << Dump(m.world(1).log());
    EXPECT_EQ(m.manager(1).GameMatchState, MatchState::Finishing);
    // The state is Finishing in both passes, so the round style alone decides between one finish
    // and none.
    EXPECT_EQ(m.clock(1).finishes, style == RoundStyle::OneMacht ? 1 : 0);
  }
}

TEST(MatchState, StateCallsFromAClientThatIsNotTheMasterAreDropped) {
  MatchRoom m(3);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  // Syncs from the joins must be over before the count is taken, or a late one would look like the
  // forged one.
  m.Step(4);
  int earlierInits = m.clock(2).inits;
  {
    // Client 1 sends what only the master may, straight through the manager's view.
    World::Scope scope(m.world(1));
    NetworkView* view = m.manager(1).GetComponent<NetworkView>();
    ASSERT_NE(view, nullptr);
    // Calling the view directly goes around SetGameState, so this tests the check made where the
    // call is received.
    view->RPC("RPCMatchState", Rpc::All(), MatchState::Finishing);
    // Players are listed in the order they joined, so index 2 is client 2, the only one to get
    // this call.
    view->RPC("RPCSyncGame", Rpc::To(m.client(1).PlayerList()[2]), MatchState::Playing);
  }
  m.Step(6);
  // Client 1 is included: its call to all must not change its own state either.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.manager(i).GameMatchState, MatchState::Starting) << i;
  EXPECT_EQ(m.clock(2).inits, earlierInits) << "no clock started by a forged sync";
  EXPECT_TRUE(
      m.world(0).log().Has("A \"RPCMatchState\" from client1, who is not the master client, was dropped"));
  EXPECT_TRUE(
      m.world(2).log().Has("A \"RPCSyncGame\" from client1, who is not the master client, was dropped"));

  // The master's own calls still count everywhere.
  m.manager(0).SetGameState(MatchState::Playing);
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(2).GameMatchState == MatchState::Playing; }));
}

TEST(MatchState, WaitForOneThenATeamChangeStartsTheMatch) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  int started[2] = {0, 0};
  // The index is captured by value because the listener runs after the loop is over, while the
  // counters are shared by reference.
  for (int i = 0; i < 2; ++i)
    m.manager(i).onAllPlayersRequiredIn.AddListener([&started, i] { ++started[i]; });

  EXPECT_TRUE(m.manager(0).WaitForPlayers(1)) << "waiting for one player always waits";
  EXPECT_EQ(m.manager(0).WaitingPlayersAmount, 1);
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(1).GameMatchState == MatchState::Waiting; }));
  // Client 1 never called WaitForPlayers, so it is given the same amount by hand before the teams
  // change.
  m.manager(1).WaitingPlayersAmount = 1;

  // The choice is made on the client that is not the master, yet the clock must be started by the
  // master alone.
  m.manager(1).SetLocalPlayerToTeam(Team::Team1);
  ASSERT_TRUE(m.StepUntil([&] {
    return m.manager(0).GameMatchState == MatchState::Starting &&
           m.manager(1).GameMatchState == MatchState::Starting;
  }));
  EXPECT_EQ(m.clock(0).initAfterWaits, 1) << "the master starts the clock";
  EXPECT_EQ(m.clock(1).initAfterWaits, 0);
  for (int i = 0; i < 2; ++i) {
    // Comparing the whole list also rules out a second Started on the same client.
    EXPECT_EQ(m.clock(i).states, std::vector<RoomTimeState>{RoomTimeState::Started}) << i;
    EXPECT_EQ(started[i], 1) << i;
    World::Scope scope(m.world(i));
    EXPECT_FALSE(CurrentInstance<kz_UIReferences>()->waitingTextShown()) << i;
  }
  EXPECT_EQ(m.manager(1).LocalPlayerTeam, Team::Team1);
  // This reads client 0's copy of client 1's properties, so the team has crossed the relay. It is
  // stored as the enum's name, not as a number.
  EXPECT_EQ(m.client(0).PlayerList()[1].CustomProperties().Get<std::string>("Team"), "Team1");
}

TEST(MatchState, WaitingTextsInATeamMode) {
  MatchRoom m(4);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  // Returning a marker for hidden text lets one comparison check both whether the text is shown
  // and what it says.
  auto waitingText = [&](int i) {
    World::Scope scope(m.world(i));
    kz_UIReferences* ui = CurrentInstance<kz_UIReferences>();
    return ui->waitingTextShown() ? ui->WaitingPlayersText->text() : std::string("(hidden)");
  };

  // Six required: too few players, whatever the teams.
  EXPECT_TRUE(m.manager(0).WaitForPlayers(6));
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(3).GameMatchState == MatchState::Waiting; }));
  for (int i = 0; i < 4; ++i) m.manager(i).WaitingPlayersAmount = 6;
  // With 4 players in and 6 required, one team choice is not enough to start, and the text gives
  // the count.
  m.manager(2).SetLocalPlayerToTeam(Team::Team1);
  m.Step(4);
  EXPECT_EQ(waitingText(0), "WAITING FOR PLAYERS <b>4 OF 6</b>");

  // Four required and four in, all in one team: the teams must be balanced first.
  for (int i = 0; i < 4; ++i) m.manager(i).WaitingPlayersAmount = 4;
  // The count is now met, 4 of 4, but the teams stand 4 to 0, so only the balance keeps the match
  // waiting.
  for (int i = 0; i < 4; ++i) m.manager(i).SetLocalPlayerToTeam(Team::Team1);
  m.Step(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(waitingText(i), "Waiting for balance team players") << i;
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Waiting);

  // One required: the same teams start the match.
  for (int i = 0; i < 4; ++i) m.manager(i).WaitingPlayersAmount = 1;
  // Client 3 is in Team1 already. Choosing it again is still expected to have the waiting checked
  // anew, now against an amount of one.
  m.manager(3).SetLocalPlayerToTeam(Team::Team1);
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(3).GameMatchState == MatchState::Starting; }));
  EXPECT_EQ(waitingText(0), "(hidden)");
}

TEST(MatchState, WaitForPlayersInATeamModeNeedsBothTeams) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  int raised = 0;
  m.manager(0).onAllPlayersRequiredIn.AddListener([&] { ++raised; });
  m.manager(0).SetLocalPlayerToTeam(Team::Team1);
  m.manager(1).SetLocalPlayerToTeam(Team::Team2);
  // The master judges the teams by what it has heard, so client 1's choice needs time to reach it.
  m.Step(4);
  // False means that there is no need to wait: two are required and the teams stand 1 to 1. The
  // event and the state are checked without a step, so both must follow within the call.
  EXPECT_FALSE(m.manager(0).WaitForPlayers(2));
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Starting);

  m.manager(1).SetLocalPlayerToTeam(Team::Team1);
  m.Step(4);
  // Two players are still in, but the teams stand 2 to 0. The call waits and the event count stays
  // at one.
  EXPECT_TRUE(m.manager(0).WaitForPlayers(2));
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Waiting);
}

TEST(MatchState, MasterSwitchIsAnnouncedInTheChat) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  // Client 0 created the room and is its master, so its leaving forces the switch to client 1.
  m.client(0).LeaveRoom();
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));
  // The role can change before the room callbacks have written their log and chat lines.
  m.Step(2);
  EXPECT_TRUE(m.world(1).log().Has("The old masterclient left, we have a new masterclient: client1"));
  EXPECT_TRUE(m.world(1).log().Has("Player disconnected: client0"));
  World::Scope scope(m.world(1));
  kz_ChatRoom* chat = CurrentInstance<kz_ChatRoom>();
  // Reading the last element of an empty vector is undefined, so the test stops here if nothing
  // was posted.
  ASSERT_FALSE(chat->messages.empty());
  EXPECT_EQ(chat->messages.back(), "We have a new masterclient: client1");
}

TEST(MatchState, LosingTheConnectionCleansUpAndLeavesTheMap) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  m.client(0).Disconnect();
  m.Step(3);
  EXPECT_TRUE(m.world(0).log().Has("Clean up a bit after server quit, cause: ClientRequest"))
      << Dump(m.world(0).log());
  EXPECT_FALSE(m.client(0).IsMessageQueueRunning());
  // The disconnect scene of the settings (the lobby) is loaded.
  EXPECT_EQ(m.world(0).activeScene(), "Lobby") << Dump(m.world(0).log());
}

// The whole way in: three clients enter the arena, a mode binds, teams are chosen by themselves,
// everyone spawns, and the master's state reaches all.
TEST(MatchState, ThreeClientsEnterChooseTeamsSpawnAndFollowTheMaster) {
  MatchRoom m(3);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, true), "Arena"));
  // The map's own team death match binds on every client.
  for (int i = 0; i < 3; ++i) EXPECT_NE(m.manager(i).GameModeLogic(), nullptr) << i;
  // Nobody asks for a spawn here: the room's automatic team setting has to bring each player in.
  // The choice comes after a delay, so 200 frames leave room for it.
  ASSERT_TRUE(m.StepUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (!m.manager(i).LocalPlayer) return false;
        return true;
      },
      200));
  int team1 = 0, team2 = 0;
  for (int i = 0; i < 3; ++i) {
    Team t = m.manager(i).LocalPlayerTeam;
    team1 += t == Team::Team1;
    team2 += t == Team::Team2;
  }
  // A tie goes to Team1, so choices made one after another give 1 to 0, 1 to 1 and then 2 to 1.
  // Who ends up in which team is left open.
  EXPECT_EQ(team1, 2);
  EXPECT_EQ(team2, 1);
  // Each world must hold its own body and copies of the two others, and the copies need a few
  // frames to arrive.
  m.Step(6);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m.world(i).FindGameObjectsWithTag("Player").size(), 3u) << "every body on client " << i;

  m.manager(0).SetGameState(MatchState::Playing);
  ASSERT_TRUE(m.StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (m.manager(i).GameMatchState != MatchState::Playing) return false;
    return true;
  }));
}

}  // namespace
}  // namespace vekt::test
