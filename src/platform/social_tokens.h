// The social network's token check, as a development stand-in: an HTTP service on loopback that issues
// access tokens for user ids (with an expiry) and tells a server which id a token belongs to. Tests and
// `vekt play` start it beside the backend; the social sandbox (services.h) gets its tokens from it.
//
// The check: POST PATH with the form body "access_token=TOKEN". A token this service issued and that
// has not expired: 200 {"id": "USER ID"}; anything else: 401 {"error": "..."}. Tokens travel only in
// request bodies, never in a URL, and the service logs nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/services.h"

namespace vekt {

struct SocialTokenServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::chrono::seconds lifetime{3600};
  std::function<std::int64_t()> now;  // unix seconds; empty: the system clock
};

class SocialTokenService final : public SocialTokenIssuer {
 public:
  static constexpr const char* kCheckPath = "/social/verify";

  // Nothing (and `error` says why) when the port cannot be bound. The service runs until Stop() or
  // its destruction.
  static std::shared_ptr<SocialTokenService> Start(SocialTokenServiceOptions options, std::string& error);
  ~SocialTokenService() override;
  SocialTokenService(const SocialTokenService&) = delete;
  SocialTokenService& operator=(const SocialTokenService&) = delete;

  // A fresh random token for `userId`, valid for the configured lifetime from now. Thread-safe.
  std::string Issue(const std::string& userId) override;
  // "http://HOST:PORT/social/verify": what a server's check is configured with.
  std::string checkUrl() const;
  int port() const;
  void Stop();

 private:
  struct Impl;
  explicit SocialTokenService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt
