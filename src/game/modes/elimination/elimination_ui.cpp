/*
 * Builds the team icons and repaints them by looking up the names they carry. InstancePlayers
 * destroys the old icons and creates new ones from the network's player list and the bot
 * statistics, all in AliveColor, so a rebuild forgets earlier deaths. InstancePlayersFromServer
 * therefore rebuilds first and paints afterwards. OnPlayerDeath and OnBotDeath only recolour icons
 * already in cacheHolders and do nothing when no name matches. Panels and texts are optional
 * references, and a missing one is skipped.
 */
#include "game/modes/elimination/elimination_ui.h"

#include <algorithm>
#include <charconv>

#include "game/bots/ai_manager.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/modes/team_scores.h"

namespace vekt {

namespace {
void Show(const Ref<GameObject>& object, bool show) {
  if (object) object->SetActive(show);
}

// The actor number an icon's name holds; 0 for a name that is not a whole decimal number.
int32_t ActorOf(const std::string& name) {
  int32_t value = 0;
  // from_chars stops at the first character that is not part of a number and still reports
  // success, so the end must be checked too: "12" gives 12, "12a" stops after the 2 and gives 0,
  // and an empty name is an error and gives 0.
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  return error == std::errc() && end == name.data() + name.size() ? value : 0;
}
}  // namespace

void kz_EliminationUI::Init() {
  if (kz_UIReferences* hud = world().Instance<kz_UIReferences>(); hud && hud->MaxKillsUI)
    hud->MaxKillsUI->SetActive(false);
}

void kz_EliminationUI::Start() {
  SetRoundState("", false);
  kz_GameManager* manager = kz_GameManager::Instance();
  // On entering a match already being played, the room holds the points, so they are read at once.
  // Otherwise the panel stays hidden until InstancePlayers shows it.
  if (manager && manager->GameMatchState == MatchState::Playing) {
    NetworkService* n = NetworkService::Of(world());
    SetScore(Team::Team1, TeamScore(n, Team::Team1));
    SetScore(Team::Team2, TeamScore(n, Team::Team2));
    Show(ScoreUI, true);
  } else {
    Show(ScoreUI, false);
  }
}

void kz_EliminationUI::CleanCache() {
  for (const Ref<GameObject>& icon : cacheHolders)
    if (icon) world().Destroy(icon.get());
  cacheHolders.clear();
}

void kz_EliminationUI::AddIcon(const std::string& name, Team team) {
  const Ref<GameObject>& panel = team == Team::Team1 ? Team1Panel : Team2Panel;
  // Without a template a bare object takes its place, and the Image it lacks is added below.
  GameObject* icon = PlayerHolderUI.empty()
                         ? &world().CreateObject(name)
                         : world().Instantiate(PlayerHolderUI, {0, 0, 0}, math::Identity());
  if (!icon) return;
  icon->setName(name);
  if (panel) icon->transform().SetParent(&panel->transform(), false);
  Image* image = icon->GetComponent<Image>();
  if (!image) image = &icon->AddComponent<Image>();
  image->sprite = team == Team::Team1 ? Team1FaceSprite : Team2FaceSprite;
  image->color = AliveColor();
  cacheHolders.emplace_back(icon);
}

void kz_EliminationUI::InstancePlayers() {
  CleanCache();
  NetworkService* n = NetworkService::Of(world());
  kz_AIMananger* roster = world().Instance<kz_AIMananger>();
  for (Team team : {Team::Team1, Team::Team2}) {
    // Someone on neither team matches in neither pass and gets no icon.
    if (n)
      for (const NetPlayer& p : n->PlayerList())
        if (PlayerTeam(p) == team) AddIcon(std::to_string(p.ActorNumber()), team);
    if (roster && roster->BotsActive())
      for (const BotsStats& bot : roster->BotsStatistics)
        if (bot.Team == team) AddIcon(bot.Name, team);
  }
  Show(ScoreUI, true);
}

void kz_EliminationUI::InstancePlayersFromServer(const std::vector<int32_t>& alivePlayers) {
  InstancePlayers();
  NetworkService* n = NetworkService::Of(world());
  const int32_t local = n ? n->LocalPlayer().ActorNumber() : 0;
  for (const Ref<GameObject>& icon : cacheHolders) {
    if (!icon) continue;
    // The zero test has to come before the comparison with `local`, which is also 0 without a
    // network service: a bot's icon would otherwise be painted as the local player's.
    const int32_t actor = ActorOf(icon->name());
    if (actor == 0) continue;  // a bot's icon
    // The local player's icon turns grey whether or not `alivePlayers` lists it.
    if (actor == local)
      Paint(*icon, OwnColor());
    else if (std::find(alivePlayers.begin(), alivePlayers.end(), actor) == alivePlayers.end())
      Paint(*icon, DeadColor());
  }
}

void kz_EliminationUI::OnPlayerDeath(const NetPlayer& player, Team) {
  for (const Ref<GameObject>& icon : cacheHolders)
    if (icon && ActorOf(icon->name()) == player.ActorNumber() && player.ActorNumber() != 0) {
      Paint(*icon, DeadColor());
      return;
    }
}

void kz_EliminationUI::OnBotDeath(const std::string& botName) {
  // A bot named "7" would find the icon of actor 7, so a name that reads as a number paints
  // nothing.
  if (ActorOf(botName) != 0) return;
  if (GameObject* icon = Icon(botName)) Paint(*icon, DeadColor());
}

GameObject* kz_EliminationUI::Icon(const std::string& name) const {
  for (const Ref<GameObject>& icon : cacheHolders)
    if (icon && icon->name() == name) return icon.get();
  return nullptr;
}

Color kz_EliminationUI::ColorOf(const GameObject& icon) {
  const Image* image = icon.GetComponent<Image>();
  return image ? image->color : Color::White();
}

void kz_EliminationUI::Paint(GameObject& icon, const Color& color) {
  if (Image* image = icon.GetComponent<Image>()) image->color = color;
}

void kz_EliminationUI::SetScore(Team team, int32_t points) {
  const Ref<Text>& text = team == Team::Team1 ? Team1ScoreText : Team2ScoreText;
  if (text) text->setText(std::to_string(points));
}

void kz_EliminationUI::SetRoundState(const std::string& text, bool show) {
  if (!RoundStateText) return;
  RoundStateText->setText(text);
  RoundStateText->gameObject().SetActive(show);
}

void kz_EliminationUI::ShowWaiting(bool show) {
  Show(WaitingForRoundUI, show);
}

}  // namespace vekt
