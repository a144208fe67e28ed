/*
 * Drives the social SDK entirely through callbacks: a request is given a member function wrapped
 * by Handler, and the reply later runs it on this component. A successful login fans out from
 * AuthCallback to four graph queries, whose handlers fill this component's fields and, while a
 * PlayerInfo exists, the profile. Each step looks the SDK up again and does nothing on a platform
 * without one. The name reply alone moves the lobby on, so that can happen before the e-mail or
 * picture has arrived.
 */
#include "game/account/facebook_login.h"

#include "game/account/lobby_link.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "platform/json.h"
#include "platform/json_binder.h"

namespace vekt {

namespace {

// A string under `key` of the reply's dictionary.
std::optional<std::string> StringOf(const SocialGraphResult& result, const char* key) {
  // Parsing runs without exceptions, so a malformed reply yields a discarded value and ends as
  // nullopt, like a missing key. A value that is not a string comes back as its JSON text:
  // {"name":5} gives "5".
  Json doc = Json::parse(result.rawResult, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return JsonText(*it);
}

}  // namespace

FaceBookLogin* FaceBookLogin::instance() {
  return CurrentInstance<FaceBookLogin>();
}

SocialLogin* FaceBookLogin::Sdk() {
  return PlatformServices::Of(world()).social.get();
}

template <class R>
std::function<void(const R&)> FaceBookLogin::Handler(void (FaceBookLogin::*method)(const R&)) {
  return [self = Ref<FaceBookLogin>(this), method](const R& result) {
    if (FaceBookLogin* f = self.get()) (f->*method)(result);
  };
}

void FaceBookLogin::Awake() {
  if (!world().Instance<FaceBookLogin>()) world().SetInstance(this);
  SocialLogin* sdk = Sdk();
  if (!sdk) return;
  // An SDK that is already running is only activated; Init is not called a second time.
  if (sdk->IsInitialized()) {
    sdk->ActivateApp();
    return;
  }
  Ref<FaceBookLogin> self(this);
  sdk->Init(
      [self] {
        if (self) self->InitCallback();
      },
      [self](bool shown) {
        if (self) self->OnHideGame(shown);
      });
}

void FaceBookLogin::InitCallback() {
  SocialLogin* sdk = Sdk();
  // The init callback carries no result, so success has to be read back from the SDK.
  if (sdk && sdk->IsInitialized())
    sdk->ActivateApp();
  else
    log().Warning("Failed to Initialize the Facebook SDK");
}

void FaceBookLogin::OnHideGame(bool isGameShown) {
  world().time().timeScale = isGameShown ? 1.0f : 0.0f;
}

void FaceBookLogin::Login() {
  if (SocialLogin* sdk = Sdk())
    sdk->LogInWithReadPermissions({"public_profile", "email"}, Handler(&FaceBookLogin::AuthCallback));
}

void FaceBookLogin::AutoLogin() {
  if (SocialLogin* sdk = Sdk()) sdk->RetrieveLoginStatus(Handler(&FaceBookLogin::LoginStatusCallback));
}

void FaceBookLogin::AuthCallback(const SocialLoginResult& /*result*/) {
  SocialLogin* sdk = Sdk();
  // The result argument is not examined: the SDK's own login state decides, so a failed login also
  // ends here.
  if (!sdk || !sdk->IsLoggedIn()) {
    log().Info("User cancelled login");
    return;
  }
  ProfileUserId = sdk->AccessTokenUserId();
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->FacebookID = ProfileUserId;
  sdk->GraphGet("me/picture?type=square&height=128&width=128", Handler(&FaceBookLogin::GetPicture));
  sdk->GraphGet("me?fields=email", Handler(&FaceBookLogin::GetEmail));
  sdk->GraphGet("/me/picture?redirect=false", Handler(&FaceBookLogin::ProfilePhotoCallback));
  sdk->GraphGet("me?fields=name", Handler(&FaceBookLogin::GetFacebookData));
}

void FaceBookLogin::GetPicture(const SocialGraphResult& result) {
  if (!result.texture) return;
  // The rectangle matches the 128 by 128 picture requested in AuthCallback; change both together.
  ProfilePicture = Sprite{result.texture->name, 0, 0, 128, 128, Vector2{0, 0}};
}

void FaceBookLogin::GetEmail(const SocialGraphResult& result) {
  if (std::optional<std::string> email = StringOf(result, "email")) {
    ProfileEmail = *email;
    if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->EmailID = *email;
  } else {
    log().Warning(result.error);
  }
}

void FaceBookLogin::ProfilePhotoCallback(const SocialGraphResult& result) {
  if (!result.error.empty() || result.cancelled) return;
  std::string url;
  Json doc = Json::parse(result.rawResult, nullptr, false);
  // A discarded document is not an object, so this test covers parse errors too. Any shape other
  // than {"data":{"url":"..."}} leaves url empty, and that empty text replaces the profile's
  // picture URL.
  if (doc.is_object()) {
    auto data = doc.find("data");
    if (data != doc.end() && data->is_object()) {
      auto u = data->find("url");
      if (u != data->end() && u->is_string()) url = u->get<std::string>();
    }
  }
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->FacebookImage = url;
}

void FaceBookLogin::GetFacebookData(const SocialGraphResult& result) {
  std::optional<std::string> name = StringOf(result, "name");
  if (!name) {
    log().Warning(result.error);
    return;
  }
  ProfileName = *name;
  LobbyScreens* lobbyUi = FindLobbyScreens(world());
  // Entering the name also connects, so it needs the lobby's manager as well as its screens;
  // showing the window needs the screens alone.
  if (FindLobbySignIn(world()) && lobbyUi) lobbyUi->EnterName(ProfileName);
  if (lobbyUi) lobbyUi->ShowMainWindow();
  log().Info("fbName: " + ProfileName);
}

void FaceBookLogin::LoginStatusCallback(const SocialLoginStatus& result) {
  if (!result.error.empty())
    log().Info("Error: " + result.error);
  else if (result.failed)
    log().Info("Failure: Access Token could not be retrieved");
  else
    log().Info("Success: " + result.userId);
}

}  // namespace vekt
