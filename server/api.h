// The backend's requests, independent of the HTTP library: one decoded request in, one reply
// envelope out. Every reply body is the envelope {type, code, message, dev_message, payload}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms.h"
#include "profile.h"
#include "rate_limit.h"
#include "social_check.h"

namespace vekt::backend {

class Storage;

// `code` values of the envelope.
enum ReplyCode : int {
  kCodeNoAccount = 0,       // login: no account for this identity; a social proof refused
  kCodeOk = 1,              // done (registration: created; payment: stored)
  kCodeAlreadyDone = 2,     // registration: the account exists; payment: stored before
  kCodeInvalidToken = 3,    // message "Invalid auth token."
  kCodeMalformed = 4,       // HTTP 400/413: the message names what is wrong
  kCodeTooManyLogins = 5,   // HTTP 429
  kCodeConflict = 6,        // payment: the transaction id belongs to another account
  kCodeServerError = 7,     // HTTP 500: the database failed; nothing of the request was stored
  kCodeUnknownRequest = 8,  // HTTP 404
};

inline constexpr std::string_view kInvalidAuthToken = "Invalid auth token.";

struct ApiOptions {
  std::int64_t token_days = 30;
  RateLimit login_rate;
  FormLimits form_limits;
  std::function<std::int64_t()> now;  // unix seconds; empty = the system clock
  // A social login or registration (social_type "F" with a facebook_id) must carry the network's
  // access token in "access_token", and `social_check` must find that it belongs to that id. Without
  // a check social logins are refused, unless `social_unchecked` trusts the bare id (development only:
  // anyone who knows a player's social id could sign in as that player).
  SocialCheck social_check;
  bool social_unchecked = false;
};

struct ApiRequest {
  std::string_view path;                    // below the base path, e.g. "user/myProfile"
  const std::string* auth_token = nullptr;  // the "Auth-Token" header, when sent
  std::string_view body;                    // the form body
  std::string remote_address;               // for the login rate limit
};

struct ApiReply {
  int status = 200;
  std::string body;                     // the envelope JSON
  std::optional<std::int32_t> account;  // the account the request acted for, for the log
  std::string note;                     // a failure's cause, for the log (never outside input)
  bool storage_failed = false;          // the database failed (the 500 reply's cause)
};

// One request the backend serves: its path below the base path, and whether the login rate limit
// holds it (its refusals are the only 429 replies).
struct EndpointInfo {
  std::string_view path;
  bool rate_limited = false;
};

class Api {
 public:
  Api(Storage& storage, Profile default_profile, ApiOptions options);
  ~Api();

  ApiReply Handle(const ApiRequest& request);

  // An error envelope for failures met before a request reaches Handle (body too large, ...).
  static ApiReply Error(int status, int code, std::string_view message);
  static std::vector<EndpointInfo> Endpoints();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::backend
