// The match HUD pieces the match manager drives, headless: what they show is the state of UI model
// objects (texts, canvas groups, panels shown or hidden) that tests and programs read. Their layout is
// the map scene's. Each is a scene singleton reached through World::Instance<T>().
#pragma once

#include <string>
#include <vector>

#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

// Locks and hides the cursor for play, or frees it for menus.
void LockCursor(World& world, bool locked);

// Texts and panels of the match HUD.
class kz_UIReferences : public Component {
 public:
  // Scene fields.
  Ref<Text> WaitingPlayersText;
  Ref<GameObject> WaitingPlayersPanel;  // shown with the waiting text; the text's object when empty
  Ref<CanvasGroup> FadeGroup;           // the black screen of fades
  float FadeTime = 1.0f;                // seconds of a full fade
  Ref<GameObject> FinalPanel;
  Ref<Text> FinalTitleText;
  Ref<Text> FinalWinnerText;
  Ref<GameObject> TouchControls;
  Ref<GameObject> ButtonsClassPlay;  // class-selection buttons
  Ref<GameObject> MaxKillsUI;        // kill-limit panel

  void SetWaitingPlayersText(const std::string& text, bool show);
  bool waitingTextShown() const;
  // Fades the black screen in (to opaque) or out (to clear) after `delay` seconds; with `goToLobby`
  // the player leaves the room once the fade is done (or goes to the lobby scene when not in one).
  void FinalFade(bool fadein, bool goToLobby, float delay);
  bool fading() const { return IsRunning(fade_); }
  // Shows the final panel: title by the room's round style, the winner line in capitals.
  void SetFinalText(const std::string& winner);

  void Awake() override;

 private:
  Task Fade(bool fadein, bool goToLobby, float delay);
  CoroutineHandle fade_;
};

// The overview camera of a map, shown while the local player has no body.
class kz_RoomCamera : public Component {
 public:
  // Switches the cameras and listeners on this object and below on or off.
  void SetActive(bool active);
  bool isActive() const { return active_; }

 private:
  bool active_ = true;
};

// The crosshair.
class kz_UCrosshair : public Component {
 public:
  Ref<GameObject> Content;  // what is drawn; this object when empty

  void Show(bool show);
  bool isShown() const { return shown_; }

 private:
  bool shown_ = true;
};

// The map and mode banner shown when the local player enters the match the first time.
class kz_MatchInformationDisplay : public Component {
 public:
  Ref<GameObject> Content;
  Ref<Text> MapText;
  Ref<Text> ModeText;
  float ShowTime = 5.0f;  // seconds the banner stays

  // Shows the room's map display name ("rCsn", else the map catalogue's name of the active scene)
  // and the room mode's display name.
  void DisplayInfo();
  bool isShown() const;
  int timesShown() const { return shown_; }

 private:
  int shown_ = 0;
};

// The in-match room menu: the team choice and the flags other subsystems read.
class kz_RoomMenu : public Component, public NetCallbacks {
 public:
  Ref<GameObject> MenuPanel;           // the menu itself
  Ref<GameObject> TeamSelectionPanel;  // team buttons
  Ref<Button> Team1Button, Team2Button, AutoTeamButton;

  bool SpectatorMode = false;     // watching without a body
  bool WaitForSpectator = false;  // a spawn was refused while spectating
  bool isPlaying = false;
  bool isFinish = false;
  float WeaponFov = 60.0f;  // the player's setting for the first-person weapon camera's field of view
  // The local player joined a team while a round is played and spawns at the next one.
  Signal<Team> onWaitRoundFinish;

  void ShowMenu(bool show);
  void ShowTeamSelection(bool show);
  bool teamSelectionShown() const;

  void OnEnable() override;
  void OnDisable() override;
  // After the match: back to the lobby scene.
  void OnLeftRoom() override;
};

// The in-match chat: the newest messages, at most MaxMsn.
class kz_ChatRoom : public Component {
 public:
  Ref<Text> ChatText;
  int MaxMsn = 7;
  bool isChatting = false;  // the chat's input field is being typed in: no play input meanwhile
  std::vector<std::string> messages;

  // Appends a line; the oldest goes once there are more than MaxMsn.
  void AddMessage(const std::string& text);
};

}  // namespace vekt
