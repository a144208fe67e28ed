/*
 * Ties the match components to the names and fields that content files use, and turns a World into
 * a game client. The registration half feeds a ContentRegistry and then hands it on to the zone,
 * combat, loot, player, bot, lobby and mode code. The setup half puts the networking service in
 * place, registers all content types, reads the game settings and copies their layer names into
 * the World. It ends by installing callbacks through which UI and store code read teams and
 * weapons without depending on the game settings themselves.
 */
#include "game/match/match_setup.h"

#include "game/account/api_manager.h"
#include "game/bots/bots_setup.h"
#include "game/combat/combat_setup.h"
#include "game/combat/kill_feed_payload.h"
#include "game/lobby/lobby.h"
#include "game/loot/loot_setup.h"
#include "game/match/airplane.h"
#include "game/match/content_links.h"
#include "game/match/free_for_all.h"
#include "game/match/game_data.h"
#include "game/match/game_finish.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/room_settings.h"
#include "game/match/spawn_point.h"
#include "game/match/zone_setup.h"
#include "game/modes/modes_setup.h"
#include "game/player/player_setup.h"
#include "game/store/store_content.h"
#include "game/store/store_links.h"
#include "game/ui/scene_behaviours.h"
#include "game/ui/team_look.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

// Each Register call pairs a type name with the members content may set. Members left out of the
// chains keep their C++ defaults until code changes them, so a new scene-editable member needs an
// entry here as well as in its class.
void RegisterMatchContent(ContentRegistry& r) {
  r.Register<kz_GameManager>("kz_GameManager")
      .Field("AutoInstanciate", &kz_GameManager::AutoInstanciate)
      .Field("DrawSpawnPoints", &kz_GameManager::DrawSpawnPoints)
      .Field("WaitingPlayersAmount", &kz_GameManager::WaitingPlayersAmount)
      .Field("SpawnMenu", &kz_GameManager::SpawnMenu)
      .Field("JumpButton", &kz_GameManager::JumpButton)
      .Field("MiniMapCanvas", &kz_GameManager::MiniMapCanvas)
      .Field("cameraRender", &kz_GameManager::cameraRender)
      // The map's transport airplane: the object whose component implements IMatchAirplane.
      .Custom("Airplane", [](kz_GameManager& m, const Json& v, ContentContext& ctx) {
        return ReadInterfaceLink<IMatchAirplane>(m.Airplane, v, ctx, "airplane");
      });
  // Registered without fields: content can place the component but sets none of its values through
  // this entry.
  r.Register<kz_RoomSettings>("kz_RoomSettings");
  r.Register<kz_SpawnPoint>("kz_SpawnPoint")
      .Enum("m_Team", &kz_SpawnPoint::m_Team, EnumTable<Team>())
      .Field("SpawnSpace", &kz_SpawnPoint::SpawnSpace)
      .Field("Manager", &kz_SpawnPoint::Manager);
  r.Register<kz_UIReferences>("kz_UIReferences")
      .Field("WaitingPlayersText", &kz_UIReferences::WaitingPlayersText)
      .Field("WaitingPlayersPanel", &kz_UIReferences::WaitingPlayersPanel)
      .Field("FadeGroup", &kz_UIReferences::FadeGroup)
      .Field("FadeTime", &kz_UIReferences::FadeTime)
      .Field("FinalPanel", &kz_UIReferences::FinalPanel)
      .Field("FinalTitleText", &kz_UIReferences::FinalTitleText)
      .Field("FinalWinnerText", &kz_UIReferences::FinalWinnerText)
      .Field("TouchControls", &kz_UIReferences::TouchControls)
      .Field("ButtonsClassPlay", &kz_UIReferences::ButtonsClassPlay)
      .Field("MaxKillsUI", &kz_UIReferences::MaxKillsUI);
  r.Register<kz_RoomCamera>("kz_RoomCamera");
  r.Register<kz_UCrosshair>("kz_UCrosshair").Field("Content", &kz_UCrosshair::Content);
  r.Register<kz_MatchInformationDisplay>("kz_MatchInformationDisplay")
      .Field("Content", &kz_MatchInformationDisplay::Content)
      .Field("MapText", &kz_MatchInformationDisplay::MapText)
      .Field("ModeText", &kz_MatchInformationDisplay::ModeText)
      .Field("ShowTime", &kz_MatchInformationDisplay::ShowTime);
  // SpectatorMode can be preset by a scene. The other state flags, such as isPlaying and isFinish,
  // are left out because they change during play; the match clock writes both.
  r.Register<kz_RoomMenu>("kz_RoomMenu")
      .Field("MenuPanel", &kz_RoomMenu::MenuPanel)
      .Field("TeamSelectionPanel", &kz_RoomMenu::TeamSelectionPanel)
      .Field("Team1Button", &kz_RoomMenu::Team1Button)
      .Field("Team2Button", &kz_RoomMenu::Team2Button)
      .Field("AutoTeamButton", &kz_RoomMenu::AutoTeamButton)
      .Field("SpectatorMode", &kz_RoomMenu::SpectatorMode);
  r.Register<kz_ChatRoom>("kz_ChatRoom")
      .Field("ChatText", &kz_ChatRoom::ChatText)
      .Field("MaxMsn", &kz_ChatRoom::MaxMsn);
  // From here on the registry goes to the neighbouring areas, so one call covers everything a map
  // needs apart from the account and store types, which SetUpGameClient adds.
  RegisterZoneContent(r);
  RegisterMatchEndContent(r);
  RegisterFreeForAllContent(r);
  RegisterCombatContent(r);
  RegisterLootContent(r);
  RegisterAirplaneContent(r);
  RegisterPlayerContent(r);
  RegisterSceneBehaviourContent(r);
  RegisterBotContent(r);
  RegisterLobbyContent(r);
  RegisterModeContent(r);
}

bool SetUpGameClient(World& world, NetworkSettings network) {
  // Held until the function returns, so every step below runs within this World's scope.
  World::Scope scope(world);
  // A service that is already installed stays, and the `network` argument is then ignored. A
  // program that wants its own service must install it before this call.
  if (!NetworkService::Of(world)) NetworkService::Install(world, std::move(network));
  // The registrations come before the settings are read from content further down; keep that
  // order.
  RegisterAccountContent(world.content());
  RegisterStoreContent(world.content());
  RegisterMatchContent(world.content());
  const kz_GameData& data = kz_GameData::Of(world);
  for (const LayerName& l : data.layers) world.SetLayerName(l.index, l.name);
  // The team look of UI graphics and arms: the kill feed's team colours, the game data's team names.
  TeamLook& look = TeamLook::Of(world);
  // The UI side passes teams as plain integers, which are cast back to Team here.
  look.GetTeamColor = [](int32_t team) { return TeamColor(static_cast<Team>(team)); };
  // The lambda holds the World by reference and looks the settings up at each call, so it must not
  // be used once the World is gone. Values other than the two playing teams fall back to the
  // enum's own name.
  look.GetTeamName = [&world](int32_t team) -> std::string {
    const kz_GameData& d = kz_GameData::Of(world);
    if (team == static_cast<int32_t>(Team::Team1)) return d.Team1Name;
    if (team == static_cast<int32_t>(Team::Team2)) return d.Team2Name;
    return EnumName(static_cast<Team>(team));
  };
  // The stores' view of the weapon catalogue (the stores sit below the game settings).
  world.Statics<StoreWeaponCatalogue>().read = [&world] {
    std::vector<StoreGunInfo> guns;
    // Entries are copied in catalogue order without filtering, so a position in the result is the
    // same position in AllWeapons.
    for (const kz_GunInfo& g : kz_GameData::Of(world).AllWeapons)
      guns.push_back({g.Name, g.GunIcon, g.Price});
    return guns;
  };
  // A false answer undoes nothing: services, types, layer names and callbacks are already in
  // place, built on the default settings.
  return data.fromContent;
}

}  // namespace vekt
