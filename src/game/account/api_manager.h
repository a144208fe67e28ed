// The game's client of its own account backend.
//
// Every entry point starts one request sequence and returns at once (fire-and-forget); the reply
// updates the profile or signs the player out, and callers never learn the outcome. Requests are HTTP
// POSTs of URL-encoded forms to LINK + path; the authorised ones carry the stored auth token in the
// "Auth-Token" header, read from the preferences store when the request is built. Several requests may
// be in flight at once; their replies are handled in the order they arrive.
//
// Failures: a login that meets a server error switches the run to local mode and loads the local
// profile; every other transport failure, and every reply of the profile fetch, the uploads and the
// reports that contains "Invalid auth token.", signs the player out through the lobby. A reply that is
// not a JSON object ends its sequence with no further effect.
//
// The callers check the mode (AppManager::UseAPI); this client does not. Its sequences run on its own
// object, which must outlive scene changes.
#pragma once

#include <string>

#include "platform/engine.h"
#include "platform/web.h"

namespace vekt {

class ContentRegistry;

class ApiManager : public Component {
 public:
  static constexpr const char* kDefaultLINK = "http://127.0.0.1:8080/api/v1/";
  static constexpr const char* Device_Type = "A";
  static constexpr const char* User_Type = "APP_USER";
  // Sent as the push token while the push service has reported none; kept in the profile.
  static constexpr const char* kPlaceholderPushToken = "Kq8vNw2ZpL/mX4tRyD7u+EcH5aGs11";
  // Part of every reply that rejects the auth token.
  static constexpr const char* kInvalidAuthToken = "Invalid auth token.";

  // The backend base URL of this World's run (a setting: an absolute http or https URL whose path ends
  // in "api/v1/"). Request URLs are LINK followed directly by the request path.
  static const std::string& LINK();
  // False, with an error in the log and the setting unchanged, for anything but an http(s) URL.
  static bool SetLINK(World& world, std::string url);

  void Awake() override;

  // Login; on first contact registration, then login again.
  void UserLogin(std::string userName, std::string emailID, std::string FacebookID, bool Facebook);
  // Profile fetch with the given token.
  void GetUserProfile(std::string Authtoken);
  // Owned-gun and owned-character uploads, from the live lists as they are now.
  void SendGunData();
  void SendCharacterData();
  // Balances, after copying the live balances into the record.
  void SavePlayerOwnedCurrency();
  // Level and experience, after copying them into the record.
  void UpdateUserExperience();
  void UserPurchaseEvent(std::string BookingID, std::string transactionID, std::string isoCurrencyCode,
                         std::string localizedPrice, std::string PaymentMode, std::string Status);
  void SeendUserAppRating(std::string Rating);
  // The account on/off toggle; the argument is not used.
  void UserCurrentStatus(std::string Rating);

 private:
  struct LoginValues {
    std::string userName;
    std::string emailID;
    std::string FacebookID;
    std::string deviceId;
    bool Facebook = false;
  };
  enum class Rule { Replace, Check };

  Task CheckLogin(LoginValues values);
  Task RegisterUser(LoginValues values);
  Task GetUserProfileData(std::string token);
  // An authorised request with the stored token, answered by the replace or the check rule.
  Task SendAuthorised(std::string path, WebFields form, Rule rule);

  Future<WebResponse> Post(const std::string& path, const WebFields& form, const std::string* token);
  std::string LoginTime();
  // The social network's access token for a social login (the proof the backend checks); empty otherwise.
  std::string SocialAccessToken(bool Facebook);
  void SignOut(const std::string& path, const std::string& why);
  void RunDailyBonusCheck();
};

// Registers the account layer's component types (AppManager, PlayerInfo, ApiManager, FaceBookLogin)
// for content files.
void RegisterAccountContent(ContentRegistry& registry);

}  // namespace vekt
