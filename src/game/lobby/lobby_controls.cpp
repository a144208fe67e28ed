// The lobby scene's controls, each wired to the lobby method it stands for.
#include "game/lobby/lobby.h"

namespace vekt {

// Adds a listener for each kind of control found on the object, and each of them ends in Use. The
// action is read when the control is used, so it can still be changed after Awake.
void kz_LobbyControl::Awake() {
  GameObject& self = gameObject();
  Ref<kz_LobbyControl> me(this);  // the control may go before its listeners
  if (Button* button = self.GetComponent<Button>())
    button->onClick.AddListener([me] {
      // A button has no value of its own, so its `forward` setting travels as `on`, and the
      // field's text is read at the moment of the click.
      if (me) me->Use(me->forward, me->field ? me->field->text() : std::string());
    });
  if (Toggle* toggle = self.GetComponent<Toggle>())
    toggle->onValueChanged.AddListener([me](bool on) {
      if (me) me->Use(on, {});
    });
  if (InputField* input = self.GetComponent<InputField>()) {
    // A field set in the editor wins; the object's own input is the default, which EnterPassword
    // needs.
    if (!field) field = input;
    input->onEndEdit.AddListener([me](const std::string& text) {
      if (me) me->Use(me->forward, text);
    });
  }
}

// `on` has two meanings: the direction for the steppers and the new state for the toggles.
void kz_LobbyControl::Use(bool on, const std::string& text) {
  kz_LobbyUI* ui = world().FindObjectOfType<kz_LobbyUI>();
  kz_Lobby* lobby = world().FindObjectOfType<kz_Lobby>();
  if (!ui || !lobby) {
    log().Error("Lobby control '" + gameObject().name() + "': no lobby in the scene");
    return;
  }
  // There is no default case, so a compiler with switch warnings can point out an action added
  // without a branch.
  switch (action) {
    case LobbyAction::AutoMatch:
      return ui->AutoMatch();
    case LobbyAction::CreateRoom:
      return ui->CreateRoom();
    case LobbyAction::MapRoom:
      return lobby->createRoom(index);
    case LobbyAction::EnterName:
      return ui->EnterName(text);
    case LobbyAction::FBLogin:
      return ui->FBLogin();
    case LobbyAction::SignOut:
      return ui->SignOut();
    case LobbyAction::ChangeWindow:
      return ui->ChangeWindow(window);
    case LobbyAction::ShowPopUpWindow:
      return ui->ShowPopUpWindow(window);
    case LobbyAction::ChangeMaxPlayer:
      return ui->ChangeMaxPlayer(on);
    case LobbyAction::ChangeRoundTime:
      return ui->ChangeRoundTime(on);
    case LobbyAction::ChangeMaxPing:
      return ui->ChangeMaxPing(on);
    case LobbyAction::ChangeMaxKills:
      return ui->ChangeMaxKills(on);
    case LobbyAction::ChangeMap:
      return ui->ChangeMap(on);
    case LobbyAction::ChangeGameMode:
      return ui->ChangeGameMode(index);
    case LobbyAction::ChangeGamePerRound:
      return ui->ChangeGamePerRound(on);
    case LobbyAction::ChangeAutoTeamSelection:
      return ui->ChangeAutoTeamSelection(on);
    case LobbyAction::ChangeFriendlyFire:
      return ui->ChangeFriendlyFire(on);
    case LobbyAction::ChangeRoomName:
      return ui->ChangeRoomName(text);
    case LobbyAction::EnterPassword:
      // The UI method takes the field itself and not its text, so without a field nothing happens.
      if (field) ui->OnEnterPassworld(*field);
      return;
  }
}

}  // namespace vekt
