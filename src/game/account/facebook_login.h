// Sign-in through the social network instead of a typed name.
//
// On creation it starts the network's SDK; Login() asks for the two read permissions; once logged in it
// asks for the picture, the e-mail address, the picture's URL and the name, in that order, and takes
// each reply as it arrives (in any order). It writes the user id, e-mail and picture URL into the
// profile and hands the name to the lobby as if the player had typed it. The backend account is made
// or found later, at the lobby join, by a login request that carries the user id.
#pragma once

#include <string>

#include "platform/engine.h"
#include "platform/services.h"

namespace vekt {

class FaceBookLogin : public Component {
 public:
  // The first instance created; the lobby's social button uses it.
  static FaceBookLogin* instance();

  // The profile picture as a sprite: a texture and the rectangle shown from it.
  struct Sprite {
    std::string texture;
    float x = 0, y = 0, width = 0, height = 0;
    Vector2 pivot{0, 0};
  };
  Sprite ProfilePicture;
  std::string ProfileName;
  std::string ProfileEmail;
  std::string ProfileUserId;

  void Awake() override;

  void Login();
  void AutoLogin();

  // Handlers of the SDK's replies.
  void InitCallback();
  void OnHideGame(bool isGameShown);
  void AuthCallback(const SocialLoginResult& result);
  void GetPicture(const SocialGraphResult& result);
  void GetEmail(const SocialGraphResult& result);
  void ProfilePhotoCallback(const SocialGraphResult& result);
  void GetFacebookData(const SocialGraphResult& result);
  void LoginStatusCallback(const SocialLoginStatus& result);

 private:
  SocialLogin* Sdk();
  // Wraps a handler so that it does nothing once this component is gone.
  template <class R>
  std::function<void(const R&)> Handler(void (FaceBookLogin::*method)(const R&));
};

}  // namespace vekt
