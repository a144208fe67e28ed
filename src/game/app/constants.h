// The field and header names of the backend protocol. They travel on the wire: spell them exactly.
#pragma once

namespace vekt {

struct Constants {
  // Login and registration form fields.
  static constexpr const char* DEVICE_TYPE = "device_type";
  static constexpr const char* DEVICETOKEN = "device_token";
  static constexpr const char* USERTYPE = "user_type";
  static constexpr const char* FACEBOOK_ID = "facebook_id";
  static constexpr const char* SOCIAL_TYPE = "social_type";
  // The social network's access token of a social login: the backend checks it with the network.
  static constexpr const char* SOCIAL_ACCESS_TOKEN = "access_token";
  static constexpr const char* NAME = "name";
  static constexpr const char* TAG_EMAILID = "email";
  static constexpr const char* MOBILENUMBER = "mobile";  // not sent by any request
  static constexpr const char* USERID = "profile_img";   // not sent by any request
  static constexpr const char* NTF_REGISTRATION_TOKEN = "";
  static constexpr const char* DeviceID = "device_id";
  static constexpr const char* LOGINREWARD = "current_login";
  static constexpr const char* MOBILE = "mobile";
  static constexpr const char* ProfileImage = "profile_img";

  // Header of every authorised request.
  static constexpr const char* AUTHTOKEN = "Auth-Token";

  // Currency update.
  static constexpr const char* BASIC_CURRENCY_KEY = "basicCurrency";
  static constexpr const char* PREMIUM_CURRENCY_KEY = "premiumCurrency";

  // Payment report.
  static constexpr const char* BOOKING_KEY = "booking_id";
  static constexpr const char* TXN_KEY = "txn_id";
  static constexpr const char* PAYMENT_VALUE = "payment_gross";
  static constexpr const char* CURRENCY_KEY = "currency_code";
  static constexpr const char* PAYMENT_KEY = "mode_of_payment";
  static constexpr const char* PAYMENT_STATUS_KEY = "payment_status";

  // Owned-item uploads.
  static constexpr const char* OWNEDGUN = "ownedGuns";
  static constexpr const char* BOUGHTCHARACTER = "boughtCharacter";

  // Rating report.
  static constexpr const char* RATE_KEY = "rate";
  static constexpr const char* FEEDBACK_KEY = "feedback";

  // Experience update.
  static constexpr const char* PLAYERLEVELKEY = "playerLevel";
  static constexpr const char* PLAYEREXPLEVELKEY = "playerEXPLevel";
};

}  // namespace vekt
