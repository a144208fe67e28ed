/*
 * Carries account traffic between the game and the backend. A request method starts a coroutine,
 * which awaits a POST and then files the reply in PlayerInfo or merely looks it over for a refused
 * token. Login may pass through registration and come back to login; once it succeeds, the auth
 * token lies in the preferences, where SendAuthorised picks it up, so uploads need a login before
 * them. A failed request ends in SignOut, except that a server error during login switches the
 * game to local mode.
 */
#include "game/account/api_manager.h"

#include "game/account/lobby_link.h"
#include "game/account/player_info.h"
#include "game/account/records.h"
#include "game/account/stamps.h"
#include "game/account/store_link.h"
#include "game/app/app_manager.h"
#include "game/app/constants.h"
#include "game/app/pref_keys.h"
#include "platform/prefs.h"
#include "platform/services.h"

namespace vekt {

namespace {

// Held through World::Statics, so the address belongs to a world and not to the process.
struct ApiManagerStatics {
  std::string LINK = ApiManager::kDefaultLINK;
};

// Case-sensitive, which matters for the error and refusal texts searched for below.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Decimal(int value) {
  return std::to_string(value);
}

}  // namespace

ApiManager* AppManager::ApiManagerIns() {
  return CurrentInstance<ApiManager>();
}

const std::string& ApiManager::LINK() {
  // Returned when no world is current; being static, it keeps the returned reference valid.
  static const std::string none;
  World* w = CurrentWorldOrNone();
  return w ? w->Statics<ApiManagerStatics>().LINK : none;
}

bool ApiManager::SetLINK(World& world, std::string url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    world.log().Error("The backend address must be an http or https URL: \"" + url + "\"");
    return false;
  }
  world.Statics<ApiManagerStatics>().LINK = std::move(url);
  return true;
}

void ApiManager::Awake() {
  // Only the current instance is kept across scene loads; a second ApiManager in a newly loaded
  // scene is not marked to survive.
  if (AppManager::ApiManagerIns() == this) world().DontDestroyOnLoad(gameObject());
}

// ---------------------------------------------------------------------------------------------
// Building and sending

Future<WebResponse> ApiManager::Post(const std::string& path, const WebFields& form,
                                     const std::string* token) {
  WebFields headers;
  // A null pointer means no auth header at all, as for login and registration; an empty token
  // would still send the header.
  if (token) headers.emplace_back(Constants::AUTHTOKEN, *token);
  return WebClient::Of(world()).Post(LINK() + path, form, headers);
}

std::string ApiManager::LoginTime() {
  return FormatLocalDateTime(PlatformServices::Of(world()).clock->Now());
}

void ApiManager::SignOut(const std::string& path, const std::string& why) {
  log().Warning("The backend request \"" + path + "\" " + why + "; signing out");
  // The lobby, when present, does the whole sign-out itself, so the preferences are touched here
  // only without it.
  if (LobbySignIn* lobby = FindLobbySignIn(world())) {
    lobby->SignOut();
    return;
  }
  // Without the lobby, at least forget the sign-in, so that the next lobby visit logs in again.
  Prefs& prefs = world().prefs();
  prefs.SetString(pref_keys::kRememberMe, "");
  prefs.SetString(pref_keys::kAuthToken, "");
  prefs.Save();
}

std::string ApiManager::SocialAccessToken(bool Facebook) {
  // Empty for a login without Facebook, and also when the platform offers no social service; the
  // form field is sent either way.
  if (!Facebook) return {};
  SocialLogin* social = PlatformServices::Of(world()).social.get();
  return social ? social->AccessToken() : std::string();
}

void ApiManager::RunDailyBonusCheck() {
  if (DailyBonusCheck* bonus = FindDailyBonusCheck(world())) bonus->CheckDailyBonus();
}

// ---------------------------------------------------------------------------------------------
// Login and registration

void ApiManager::UserLogin(std::string userName, std::string emailID, std::string FacebookID, bool Facebook) {
  LoginValues v{std::move(userName), std::move(emailID), std::move(FacebookID),
                PlatformServices::Of(world()).deviceId, Facebook};
  // The values are moved into the coroutine, because it goes on after this call has returned.
  StartCoroutine(CheckLogin(std::move(v)));
}

// Logs in and then takes one of four ways: local mode or sign-out when the request failed,
// registration when the account is unknown, or storing the token and loading the profile. An
// unreadable reply is only logged and changes nothing.
Task ApiManager::CheckLogin(LoginValues v) {
  std::string pushToken = kPlaceholderPushToken;
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) {
    // Written back to the profile as well, so that RegisterUser, which reads the same field, sends
    // the same push token.
    if (info->NTFRegistrationToken.empty()) info->NTFRegistrationToken = kPlaceholderPushToken;
    pushToken = info->NTFRegistrationToken;
  }
  WebFields form{{Constants::DEVICE_TYPE, Device_Type},
                 {Constants::DEVICETOKEN, pushToken},
                 {Constants::USERTYPE, User_Type},
                 {Constants::FACEBOOK_ID, v.Facebook ? v.FacebookID : std::string()},
                 {Constants::SOCIAL_TYPE, v.Facebook ? "F" : "G"},
                 {Constants::DeviceID, v.deviceId},
                 {Constants::LOGINREWARD, LoginTime()},
                 {Constants::SOCIAL_ACCESS_TOKEN, SocialAccessToken(v.Facebook)}};
  const std::string path = "userLogin";
  WebResponse r = co_await Post(path, form, nullptr);

  if (!r.ok) {
    // The backend was reached but is failing: an error such as "500 Internal Server Error" lets
    // the player go on without the API. Other failures, such as a refused connection, sign out.
    if (Contains(r.error, "Server Error")) {
      log().Warning("The backend answered the login with \"" + r.error +
                    "\"; the game goes on in local mode");
      if (AppManager* app = AppManager::AppaManager()) app->UseAPI = false;
      if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->GetUserData();
    } else {
      SignOut(path, "failed (" + r.error + ")");
    }
    co_return;
  }

  UserSignUP reply;
  std::string error;
  if (!FromJsonText(r.text, reply, &error)) {
    log().Warning("The backend's login reply could not be read (" + error + ")");
    co_return;
  }
  // Looked up anew instead of kept from before the await, since the scene may have changed while
  // the request was under way.
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // Stored before its type is looked at, so an error reply replaces the record too.
  if (info) info->PlayerInformation = reply;

  // An error with code 0 leads to registration. The login values go along, because RegisterUser
  // needs them for its form and for the login that follows.
  if (reply.type == "ERROR" && reply.code == 0) {
    StartCoroutine(RegisterUser(std::move(v)));
    co_return;
  }

  // The token goes into the store before the daily-bonus check: the check may send an authorised
  // request at once, which reads it from there.
  Prefs& prefs = world().prefs();
  prefs.SetString(pref_keys::kAuthToken, reply.payload.auth_token);
  prefs.Save();
  // Comes after the reply was put into PlayerInformation above.
  if (info) info->GetUserData();
  RunDailyBonusCheck();
}

// Creates the account and, on success, starts CheckLogin again with the same values. This reply is
// not stored; the auth token comes from that second login.
Task ApiManager::RegisterUser(LoginValues v) {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  std::string pushToken = info ? info->NTFRegistrationToken : std::string(kPlaceholderPushToken);
  // Stands in for what a login without Facebook does not have: name, e-mail, picture and Facebook
  // ID go out empty, which leaves the device ID to tell such players apart. The mobile number is
  // empty for everyone.
  std::string none;
  WebFields form{{Constants::NAME, v.Facebook ? v.userName : none},
                 {Constants::MOBILE, none},
                 {Constants::ProfileImage, v.Facebook && info ? info->FacebookImage : none},
                 {Constants::TAG_EMAILID, v.Facebook ? v.emailID : none},
                 {Constants::DEVICE_TYPE, Device_Type},
                 {Constants::DEVICETOKEN, pushToken},
                 {Constants::USERTYPE, User_Type},
                 {Constants::FACEBOOK_ID, v.Facebook ? v.FacebookID : none},
                 {Constants::SOCIAL_TYPE, v.Facebook ? "F" : "G"},
                 {Constants::DeviceID, v.deviceId},
                 {Constants::SOCIAL_ACCESS_TOKEN, SocialAccessToken(v.Facebook)}};
  const std::string path = "register";
  WebResponse r = co_await Post(path, form, nullptr);
  if (!r.ok) {
    SignOut(path, "failed (" + r.error + ")");
    co_return;
  }
  vekt::UserLogin reply;
  std::string error;
  if (!FromJsonText(r.text, reply, &error)) {
    log().Warning("The backend's registration reply could not be read (" + error + ")");
    co_return;
  }
  // Codes 1 and 2 both count as registered. `v` may be moved only here, its last use, as the form
  // above took copies.
  if (reply.type == "SUCCESS" && (reply.code == 1 || reply.code == 2))
    StartCoroutine(CheckLogin(std::move(v)));
}

// ---------------------------------------------------------------------------------------------
// Profile fetch

void ApiManager::GetUserProfile(std::string Authtoken) {
  StartCoroutine(GetUserProfileData(std::move(Authtoken)));
}

// Uses the token it is given, not the stored one. `token` is the coroutine's own copy, so its
// address stays good across the await.
Task ApiManager::GetUserProfileData(std::string token) {
  const std::string path = "user/myProfile";
  WebFields form{{Constants::LOGINREWARD, LoginTime()}};
  WebResponse r = co_await Post(path, form, &token);
  if (!r.ok) {
    SignOut(path, "failed (" + r.error + ")");
    co_return;
  }
  UserSignUP reply;
  std::string error;
  if (!FromJsonText(r.text, reply, &error)) {
    log().Warning("The backend's profile reply could not be read (" + error + ")");
    co_return;
  }
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (info) info->PlayerInformation = reply;
  // A refusal can arrive in a request that itself succeeded, so the raw text is searched. The
  // sign-out does not end the coroutine; the type and code below still decide whether the profile
  // is loaded.
  if (Contains(r.text, kInvalidAuthToken)) SignOut(path, "was refused for its auth token");
  if (reply.type == "SUCCESS" && (reply.code == 2 || reply.code == 1)) {
    if (info) info->GetUserData();
    RunDailyBonusCheck();
  }
}

// ---------------------------------------------------------------------------------------------
// Uploads and reports

Task ApiManager::SendAuthorised(std::string path, WebFields form, Rule rule) {
  // Read at sending time, so an upload uses the token of the latest login. It is a local of the
  // coroutine and therefore outlives the await that points to it.
  std::string token = world().prefs().GetString(pref_keys::kAuthToken);
  WebResponse r = co_await Post(path, form, &token);
  if (!r.ok) {
    SignOut(path, "failed (" + r.error + ")");
    co_return;
  }
  if (Contains(r.text, kInvalidAuthToken)) SignOut(path, "was refused for its auth token");
  // Under the Check rule the reply is used for nothing else, and the local record keeps its
  // values. That is why the currency and experience uploads update the record themselves before
  // sending.
  if (rule == Rule::Check) co_return;
  // The replace rule: the reply becomes the record even when it refused the token.
  UserSignUP reply;
  std::string error;
  if (!FromJsonText(r.text, reply, &error)) {
    log().Warning("The backend's reply to \"" + path + "\" could not be read (" + error + ")");
    co_return;
  }
  // Fetched after the await; without a profile the reply is dropped.
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->PlayerInformation = std::move(reply);
}

void ApiManager::SendGunData() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // The whole list is sent each time, not just the new gun, and an empty JSON array when there is
  // no profile.
  std::string guns = info ? ToJsonArrayText(info->PlayersGun) : "[]";
  StartCoroutine(SendAuthorised("user/addGun", {{Constants::OWNEDGUN, std::move(guns)}}, Rule::Replace));
}

void ApiManager::SendCharacterData() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // As with the guns, the full list, after which the reply replaces the record.
  std::string characters = info ? ToJsonArrayText(info->PlayerCharcters) : "[]";
  StartCoroutine(SendAuthorised("user/addCharacter", {{Constants::BOUGHTCHARACTER, std::move(characters)}},
                                Rule::Replace));
}

void ApiManager::SavePlayerOwnedCurrency() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // Unlike the gun and character uploads, this sends nothing without a profile: made-up zeros
  // would be reported as the player's real balances.
  if (!info) {
    log().Warning("There is no profile whose balances could be sent");
    return;
  }
  int basic = info->PlayerOwnedBasicCurrency;
  int premium = info->PlayerOwnedPremiumCurrency;
  // The record may be absent, for example before a login reply was stored. When it is there, it is
  // brought in line now, ahead of the backend's answer, and a failed request does not undo that.
  if (info->PlayerInformation) {
    info->PlayerInformation->payload.basicCurrency = basic;
    info->PlayerInformation->payload.premiumCurrency = premium;
  }
  StartCoroutine(SendAuthorised(
      "user/updateCurrency",
      {{Constants::BASIC_CURRENCY_KEY, Decimal(basic)}, {Constants::PREMIUM_CURRENCY_KEY, Decimal(premium)}},
      Rule::Check));
}

void ApiManager::UpdateUserExperience() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) {
    log().Warning("There is no profile whose experience could be sent");
    return;
  }
  int level = info->PlayerLevel;
  int experience = info->PlayerEX;
  if (info->PlayerInformation) {
    // Despite its name, playerEXPLevel takes the experience points; the level has its own field.
    // With level 3 and experience 450 the form carries "450" and "3".
    info->PlayerInformation->payload.playerLevel = level;
    info->PlayerInformation->payload.playerEXPLevel = experience;
  }
  StartCoroutine(SendAuthorised(
      "user/updatePlayerLevel",
      {{Constants::PLAYEREXPLEVELKEY, Decimal(experience)}, {Constants::PLAYERLEVELKEY, Decimal(level)}},
      Rule::Check));
}

// All six parameters are strings, so a caller that swaps two of them still compiles; the currency
// code comes before the price here.
void ApiManager::UserPurchaseEvent(std::string BookingID, std::string transactionID,
                                   std::string isoCurrencyCode, std::string localizedPrice,
                                   std::string PaymentMode, std::string Status) {
  // The price goes before the currency code.
  StartCoroutine(SendAuthorised("user/addPayment",
                                {{Constants::BOOKING_KEY, std::move(BookingID)},
                                 {Constants::TXN_KEY, std::move(transactionID)},
                                 {Constants::PAYMENT_VALUE, std::move(localizedPrice)},
                                 {Constants::CURRENCY_KEY, std::move(isoCurrencyCode)},
                                 {Constants::PAYMENT_KEY, std::move(PaymentMode)},
                                 {Constants::PAYMENT_STATUS_KEY, std::move(Status)}},
                                Rule::Check));
}

void ApiManager::SeendUserAppRating(std::string Rating) {
  // The feedback text is sent empty alongside the rating. The reply is taken as the new player
  // record, so it has to be a full one.
  StartCoroutine(SendAuthorised(
      "giveFeedback", {{Constants::RATE_KEY, std::move(Rating)}, {Constants::FEEDBACK_KEY, std::string()}},
      Rule::Replace));
}

void ApiManager::UserCurrentStatus(std::string /*Rating*/) {
  // The argument is ignored and the form is empty: the backend learns whose status is meant from
  // the auth token alone.
  StartCoroutine(SendAuthorised("user/onOffAccount", {}, Rule::Check));
}

}  // namespace vekt
