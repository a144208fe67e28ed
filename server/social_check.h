// The proof of a social login: the social network's access token, checked with the network. A
// check endpoint answers a POST of "access_token=TOKEN" with 200 {"id": "USER ID"} for a live token
// and anything else for one it refuses.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vekt::backend {

struct SocialProof {
  bool verified = false;
  std::string id;   // the user id the token belongs to (verified only)
  std::string why;  // a refusal's cause, for the log: never the token
};

using SocialCheck = std::function<SocialProof(const std::string& access_token)>;

// Checks tokens with the endpoint at `url` (http or https), waiting at most `timeout` for each. The
// check is called from many request threads at once.
SocialCheck HttpSocialCheck(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The id in a check endpoint's success reply (a JSON object whose "id" is a non-empty string of at
// most 256 bytes); nothing for any other text.
std::optional<std::string> ParseSocialCheckReply(std::string_view body);

}  // namespace vekt::backend
