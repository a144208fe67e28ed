/*
 * Makes the lobby components loadable from content by tying field names in the data to C++
 * members. RegisterLobbyContent describes three component types to the registry it is given, and
 * the ContentField specialization turns an object reference into a LobbyPanel. What is loaded here
 * steers kz_LobbyUI later: its window switching compares against the panel names set by this
 * reader.
 */
#include "game/lobby/lobby.h"
#include "platform/content.h"

namespace vekt {

// A window or pop-up in content: the path of its panel; the panel's object name is the window name.
template <>
struct ContentField<LobbyPanel> {
  // The callback answers with a string: empty text accepts the reference, other text says what is
  // wrong with it. It writes through a reference to out, so out has to stay at the same address
  // until the callback has run.
  static std::string Read(LobbyPanel& out, const Json& v, ContentContext& ctx) {
    return ReadContentReference(v, ctx, [&out](GameObject* go) -> std::string {
      if (!go) return "names no object";
      out.panel = go;
      // ChangeWindow and ShowPopUpWindow find a panel by exact, case-sensitive comparison with
      // this name, so renaming the object in content also changes the string that callers must
      // pass.
      out.name = go->name();
      return {};
    });
  }
};

void RegisterLobbyContent(ContentRegistry& r) {
  // maxPlayers, RoomTime and MaxPing are lists of choices, and the lobby keeps an index into each.
  // RoomTime is in seconds, as the room screen divides it by 60: an entry of 300 reads 5 MIN.
  r.Register<kz_Lobby>("kz_Lobby")
      .Field("PlayerNamePrefix", &kz_Lobby::PlayerNamePrefix)
      .Field("RoomNamePrefix", &kz_Lobby::RoomNamePrefix)
      .Field("GameVersion", &kz_Lobby::GameVersion)
      .Field("RememberName", &kz_Lobby::RememberName)
      .Field("maxPlayers", &kz_Lobby::maxPlayers)
      .Field("RoomTime", &kz_Lobby::RoomTime)
      .Field("MaxPing", &kz_Lobby::MaxPing);
  // Content writes the action as one of these words, so a new LobbyAction needs its own pair here
  // before content can name it.
  r.Register<kz_LobbyControl>("kz_LobbyControl")
      .Enum("action", &kz_LobbyControl::action,
            std::vector<std::pair<std::string, LobbyAction>>{
                {"AutoMatch", LobbyAction::AutoMatch},
                {"CreateRoom", LobbyAction::CreateRoom},
                {"MapRoom", LobbyAction::MapRoom},
                {"EnterName", LobbyAction::EnterName},
                {"FBLogin", LobbyAction::FBLogin},
                {"SignOut", LobbyAction::SignOut},
                {"ChangeWindow", LobbyAction::ChangeWindow},
                {"ShowPopUpWindow", LobbyAction::ShowPopUpWindow},
                {"ChangeMaxPlayer", LobbyAction::ChangeMaxPlayer},
                {"ChangeRoundTime", LobbyAction::ChangeRoundTime},
                {"ChangeMaxPing", LobbyAction::ChangeMaxPing},
                {"ChangeMaxKills", LobbyAction::ChangeMaxKills},
                {"ChangeMap", LobbyAction::ChangeMap},
                {"ChangeGameMode", LobbyAction::ChangeGameMode},
                {"ChangeGamePerRound", LobbyAction::ChangeGamePerRound},
                {"ChangeAutoTeamSelection", LobbyAction::ChangeAutoTeamSelection},
                {"ChangeFriendlyFire", LobbyAction::ChangeFriendlyFire},
                {"ChangeRoomName", LobbyAction::ChangeRoomName},
                {"EnterPassword", LobbyAction::EnterPassword},
            })
      .Field("forward", &kz_LobbyControl::forward)
      .Field("index", &kz_LobbyControl::index)
      .Field("window", &kz_LobbyControl::window)
      .Field("field", &kz_LobbyControl::field);
  // MainWindowName has to equal the object name of one of the windows, since ChangeWindow shows
  // PlayerMainMenuModel for that name only. Texts and panels written through SetText and SetShown
  // may stay unset, because both skip a null reference.
  r.Register<kz_LobbyUI>("kz_LobbyUI")
      .Field("MainWindowName", &kz_LobbyUI::MainWindowName)
      .Field("windows", &kz_LobbyUI::windows)
      .Field("popUpWindows", &kz_LobbyUI::popUpWindows)
      .Field("PlayerNameText", &kz_LobbyUI::PlayerNameText)
      .Field("PlayerLevelText", &kz_LobbyUI::PlayerLevelText)
      .Field("PlayerCoinsText", &kz_LobbyUI::PlayerCoinsText)
      .Field("PlayerPremiumCoinsText", &kz_LobbyUI::PlayerPremiumCoinsText)
      .Field("loginBonus", &kz_LobbyUI::loginBonus)
      .Field("LoadingScreen", &kz_LobbyUI::LoadingScreen)
      .Field("LoadingScreenText", &kz_LobbyUI::LoadingScreenText)
      .Field("PlayerNameField", &kz_LobbyUI::PlayerNameField)
      .Field("RoomNameField", &kz_LobbyUI::RoomNameField)
      .Field("PassWordField", &kz_LobbyUI::PassWordField)
      .Field("DisconnectCauseUI", &kz_LobbyUI::DisconnectCauseUI)
      .Field("DisconnectCauseText", &kz_LobbyUI::DisconnectCauseText)
      .Field("PlayerMainMenuModel", &kz_LobbyUI::PlayerMainMenuModel)
      .Field("BlackScreen", &kz_LobbyUI::BlackScreen)
      .Field("SeekingMatchUI", &kz_LobbyUI::SeekingMatchUI)
      .Field("MaxPlayerText", &kz_LobbyUI::MaxPlayerText)
      .Field("RoundTimeText", &kz_LobbyUI::RoundTimeText)
      .Field("MaxPingText", &kz_LobbyUI::MaxPingText)
      .Field("GoalText", &kz_LobbyUI::GoalText)
      .Field("MapNameText", &kz_LobbyUI::MapNameText)
      .Field("GameModeText", &kz_LobbyUI::GameModeText)
      .Field("WithBotsToggle", &kz_LobbyUI::WithBotsToggle)
      .Field("RoomListPanel", &kz_LobbyUI::RoomListPanel)
      .Field("PasswordPanel", &kz_LobbyUI::PasswordPanel)
      .Field("PasswordLogText", &kz_LobbyUI::PasswordLogText);
}

}  // namespace vekt
