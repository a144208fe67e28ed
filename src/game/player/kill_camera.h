// The camera a dead local player watches through, and its panel.
//
// The death sequence creates the camera (template "KillCamera") at the dead player's place. In orbit
// mode it pulls back from the body for a second and then lets the player orbit around the killer with
// the look axes and the scroll wheel; in observe mode it stands behind and above the body, looking at
// it. The elimination mode uses the same camera to follow living team mates (SpectPlayer,
// ChangeTarget). The panel names the killer, the killer's remaining health and the weapon.
#pragma once

#include <cstdint>
#include <string>

#include "game/combat/links.h"
#include "game/match/game_data.h"
#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

class kz_GameManager;
class Text;
class Image;

class kz_KillCam : public Component, public IKillCamera {
 public:
  Ref<Transform> target;
  float distance = 10;
  float distanceMax = 15;
  float distanceMin = 0.5f;
  float xSpeed = 120;
  float yMaxLimit = 80;
  float yMinLimit = -20;
  float ySpeed = 120;
  uint32_t layers = 0;  // what the observe placement may hit; every layer but the players' when 0
  float x = 0;
  float y = 0;
  int32_t CurrentTarget = 0;
  Ref<kz_GameManager> Manager;
  bool canManipulate = false;
  KillCameraType cameraType = KillCameraType::ObserveDeath;

  // IKillCamera
  void SetTarget(const NetPlayer& sender, DamageCause cause, const std::string& killer,
                 Transform* secureTarget) override;
  void PositionedAndLookAt(Transform* reference) override;
  // Follows a living team mate.
  void SpectPlayer(Transform* player);
  // Steps through the participants (next or previous).
  void ChangeTarget(bool next);
  // The orbit, each frame.
  void OnUpdate();
  // The pull-back from the target is running.
  bool pullingBack() const { return IsRunning(pullBack_); }

  void Start() override;
  void Update() override { OnUpdate(); }

 private:
  Task PullBack();
  CoroutineHandle pullBack_;
};

class kz_KillCamUI : public Component, public IKillCameraPanel {
 public:
  Ref<Text> KillerNameText;
  Ref<Text> KillerHealthText;
  Ref<Text> GunNameText;
  Ref<Image> GunImage;
  Ref<Text> KillCamSpectatingText;
  // Fills the panel: the killer ("(die)" removed), the killer's health and the weapon.
  void Show(const std::string& killer, int32_t gunID) override;
};

}  // namespace vekt
