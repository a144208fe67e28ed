/*
 * Drives the on-screen side of a match: waiting notice, final texts and fade, room cameras,
 * crosshair, map and mode display, menus and chat. Scene references are checked before use, so a
 * map may leave out a panel or text. Leaving a room takes two steps across classes: the fade asks
 * the network to leave, then the room menu loads the lobby scene from its callback. That second
 * step needs the menu enabled, because it listens to the network only between OnEnable and
 * OnDisable.
 */
#include "game/match/hud.h"

#include <algorithm>

#include "game/match/game_data.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/room_settings.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/input.h"

namespace vekt {

void LockCursor(World& world, bool locked) {
  world.input().cursorLock = locked ? CursorLockMode::Locked : CursorLockMode::None;
  world.input().cursorVisible = !locked;
}

namespace {
void SetShown(const Ref<GameObject>& object, bool show) {
  if (object) object->SetActive(show);
}
}  // namespace

// kz_UIReferences -------------------------------------------------------------------------------

void kz_UIReferences::Awake() {
  world().SetInstance(this);
}

void kz_UIReferences::SetWaitingPlayersText(const std::string& text, bool show) {
  if (WaitingPlayersText) WaitingPlayersText->setText(text);
  // The panel is switched when there is one; the text's own object is switched only without a
  // panel, and waitingTextShown tests them in the same order.
  if (WaitingPlayersPanel)
    WaitingPlayersPanel->SetActive(show);
  else if (WaitingPlayersText)
    WaitingPlayersText->gameObject().SetActive(show);
}

bool kz_UIReferences::waitingTextShown() const {
  if (WaitingPlayersPanel) return WaitingPlayersPanel->activeInHierarchy();
  return WaitingPlayersText && WaitingPlayersText->gameObject().activeInHierarchy();
}

void kz_UIReferences::FinalFade(bool fadein, bool goToLobby, float delay) {
  // A new fade replaces the running one, so two coroutines never pull alpha in opposite
  // directions. The replaced fade's pending trip to the lobby is dropped with it.
  StopCoroutine(fade_);
  fade_ = StartCoroutine(Fade(fadein, goToLobby, delay));
}

Task kz_UIReferences::Fade(bool fadein, bool goToLobby, float delay) {
  if (delay > 0) co_await Seconds{delay};
  if (FadeGroup) {
    FadeGroup->gameObject().SetActive(true);
    float target = fadein ? 1.0f : 0.0f;
    // The group is tested again on each pass because it can be destroyed while the coroutine waits
    // for the next frame.
    while (FadeGroup && FadeGroup->alpha != target) {
      // With FadeTime 2 and a frame of 0.02 s the step is 0.01, about 100 frames for a full fade;
      // a FadeTime of zero finishes in one step. The clamp below lands alpha exactly on the
      // target, which the loop's inequality test needs to end.
      float step = FadeTime > 0 ? world().time().deltaTime / FadeTime : 1.0f;
      FadeGroup->alpha =
          fadein ? std::min(1.0f, FadeGroup->alpha + step) : std::max(0.0f, FadeGroup->alpha - step);
      if (FadeGroup->alpha != target) co_await NextFrame{};
    }
    if (FadeGroup && !fadein) FadeGroup->gameObject().SetActive(false);
  }
  if (!goToLobby) co_return;
  NetworkService* net = NetworkService::Of(world());
  // Inside a room no scene is loaded here; kz_RoomMenu::OnLeftRoom does that once the room is
  // left.
  if (net && net->InRoom()) {
    net->LeaveRoom();
  } else if (const std::string& lobby = kz_GameData::Of(world()).MainMenuScene; !lobby.empty()) {
    world().LoadScene(lobby);
  }
}

void kz_UIReferences::SetFinalText(const std::string& winner) {
  SetShown(FinalPanel, true);
  SetShown(TouchControls, false);
  kz_RoomSettings* settings = world().Instance<kz_RoomSettings>();
  bool oneMatch = settings && settings->roundStyle == RoundStyle::OneMacht;
  if (FinalTitleText)
    FinalTitleText->setText(oneMatch ? kz_GameTexts::FinalOneMatch : kz_GameTexts::FinalRounds);
  if (FinalWinnerText)
    FinalWinnerText->setText(ToUpper(FormatText("{0} {1}", winner, kz_GameTexts::FinalWinner)));
}

// kz_RoomCamera --------------------------------------------------------------------------------

void kz_RoomCamera::SetActive(bool active) {
  active_ = active;
  // Only the cameras and listeners are switched, so the object itself stays active.
  for (Camera* c : gameObject().GetComponentsInChildren<Camera>(true)) c->setEnabled(active);
  for (AudioListener* l : gameObject().GetComponentsInChildren<AudioListener>(true)) l->setEnabled(active);
}

// kz_UCrosshair --------------------------------------------------------------------------------

void kz_UCrosshair::Show(bool show) {
  shown_ = show;
  if (Content) {
    Content->SetActive(show);
  } else {
    for (Graphic* g : gameObject().GetComponentsInChildren<Graphic>(true)) g->setEnabled(show);
  }
}

// kz_MatchInformationDisplay -------------------------------------------------------------------

void kz_MatchInformationDisplay::DisplayInfo() {
  std::string map;
  NetworkService* net = NetworkService::Of(world());
  if (NetRoom* room = net ? net->CurrentRoom() : nullptr)
    map = room->CustomProperties().Get<std::string>(PropertiesKeys::CustomSceneName);
  if (map.empty()) {
    const SceneInfo* info = kz_GameData::Of(world()).GetSceneInfo(world().activeScene());
    map = info ? info->ShowName : world().activeScene();
  }
  if (MapText) MapText->setText(map);
  if (ModeText) ModeText->setText(GameModeDisplayName(RoomGameMode(net)));
  ++shown_;
  SetShown(Content, true);
  // Restarts the countdown: with ShowTime 5, a second call after 3 seconds hides the content at 8
  // seconds, not at 5.
  CancelInvoke("Hide");
  Invoke("Hide", ShowTime, [this] { SetShown(Content, false); });
}

bool kz_MatchInformationDisplay::isShown() const {
  return Content && Content->activeInHierarchy();
}

// kz_RoomMenu ----------------------------------------------------------------------------------

void kz_RoomMenu::ShowMenu(bool show) {
  SetShown(MenuPanel, show);
}

void kz_RoomMenu::ShowTeamSelection(bool show) {
  SetShown(TeamSelectionPanel, show);
}

bool kz_RoomMenu::teamSelectionShown() const {
  return TeamSelectionPanel && TeamSelectionPanel->activeInHierarchy();
}

void kz_RoomMenu::OnEnable() {
  if (NetworkService* net = NetworkService::Of(world())) net->AddCallbackTarget(this);
}

void kz_RoomMenu::OnDisable() {
  if (NetworkService* net = NetworkService::Of(world())) net->RemoveCallbackTarget(this);
}

void kz_RoomMenu::OnLeftRoom() {
  NetworkService* net = NetworkService::Of(world());
  const std::string& lobby = kz_GameData::Of(world()).MainMenuScene;
  // Without a connection this loads nothing.
  if (net && net->IsConnected() && !lobby.empty()) world().LoadScene(lobby);
}

// kz_ChatRoom ----------------------------------------------------------------------------------

void kz_ChatRoom::AddMessage(const std::string& text) {
  messages.push_back(text);
  // Each call adds one message, so dropping the oldest one is enough to hold the limit while
  // MaxMsn is not lowered.
  if (static_cast<int>(messages.size()) > MaxMsn) messages.erase(messages.begin());
  if (ChatText) {
    std::string all;
    for (size_t i = 0; i < messages.size(); ++i) all += (i ? "\n" : "") + messages[i];
    ChatText->setText(all);
  }
}

}  // namespace vekt
