// Outside services of the device: the local clock, the device identifier, the push-messaging token
// and the social-network login. Per World (PlatformServices::Of), with stand-ins on a development
// machine: the system clock, a generated device id kept in the data directory, a push provider that
// reports a configured token, and a social-network sandbox configured from a file or a test.
//
// Callbacks of the push and social providers run on the main thread at the start of a frame (the
// frame-system phase), never inside the call that asked for them. The one exception is the social
// login's hide notice: the login screen covers the game as the login starts, so `onHideGame(false)`
// runs inside LogInWithReadPermissions.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/local_time.h"

namespace vekt {

// ---------------------------------------------------------------------------------------------
// The local clock.

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  virtual LocalDateTime Now() const = 0;
};

// A clock that shows what it is told (tests and replays).
class ManualClock final : public DeviceClock {
 public:
  explicit ManualClock(LocalDateTime now = {}) : now_(now) {}
  LocalDateTime Now() const override { return now_; }
  void Set(LocalDateTime now) { now_ = now; }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  LocalDateTime now_;
};

// ---------------------------------------------------------------------------------------------
// Push messaging: reports the device's registration token when the service has one.

class PushMessaging {
 public:
  virtual ~PushMessaging() = default;
  // `onToken` runs (at a frame start) once the token is known, and again if it changes.
  virtual void OnTokenReceived(std::function<void(const std::string& token)> onToken) = 0;
};

// ---------------------------------------------------------------------------------------------
// Social-network login and profile queries.

struct SocialTexture {
  std::string name;  // what a RawImage or sprite would show
  int width = 0;
  int height = 0;
};

struct SocialLoginResult {
  std::string error;  // empty when none
  bool cancelled = false;
};

// The reply to a profile query: the reply's JSON text (a key-value dictionary), a picture for picture
// queries, an error text and a cancelled flag.
struct SocialGraphResult {
  std::string rawResult;
  std::optional<SocialTexture> texture;
  std::string error;
  bool cancelled = false;
};

struct SocialLoginStatus {
  std::string error;
  bool failed = false;
  std::string userId;
};

class SocialLogin {
 public:
  virtual ~SocialLogin() = default;
  // `onInitComplete` runs once initialisation has ended (check IsInitialized); `onHideGame` runs with
  // false when the network's own screens cover the game and with true when they close.
  virtual void Init(std::function<void()> onInitComplete,
                    std::function<void(bool isGameShown)> onHideGame) = 0;
  virtual bool IsInitialized() const = 0;
  // The app-launch event.
  virtual void ActivateApp() = 0;
  virtual void LogInWithReadPermissions(std::vector<std::string> permissions,
                                        std::function<void(const SocialLoginResult&)> onResult) = 0;
  virtual bool IsLoggedIn() const = 0;
  // The user id of the current access token; empty when nobody is logged in.
  virtual std::string AccessTokenUserId() const = 0;
  // The current access token itself: the proof of the login that a server checks with the network
  // (never logged or stored by the game). Empty when nobody is logged in.
  virtual std::string AccessToken() const = 0;
  // A profile query (GET); `onResult` runs when its reply arrives. Replies may arrive in any order.
  virtual void GraphGet(std::string query, std::function<void(const SocialGraphResult&)> onResult) = 0;
  // Asks for an existing login (a login made earlier on this device).
  virtual void RetrieveLoginStatus(std::function<void(const SocialLoginStatus&)> onResult) = 0;
};

// Hands out access tokens for user ids: the social network's side of a login. The sandbox asks the
// World's issuer (PlatformServices::socialTokens) for the token of each login it makes.
class SocialTokenIssuer {
 public:
  virtual ~SocialTokenIssuer() = default;
  virtual std::string Issue(const std::string& userId) = 0;
};

// What the social sandbox answers. Queries known to it: "me/picture?..." (a picture), "me?fields=email",
// "me?fields=name" and "/me/picture?redirect=false" ({"data": {"url": ...}}).
struct SocialSandboxConfig {
  bool initFails = false;
  bool alreadyInitialized = false;
  bool cancelLogin = false;
  std::string userId = "100000000000001";
  std::string name = "Sandbox Player";
  std::string email = "sandbox.player@example.invalid";
  std::string pictureUrl = "https://example.invalid/sandbox-player.png";
  // A query listed here fails with that error text.
  std::map<std::string, std::string> queryErrors;
  // A query listed here answers this JSON text instead of the sandbox's own.
  std::map<std::string, std::string> queryReplies;
  // Replies are delivered one per frame in this order of queries; unlisted ones follow in asked order.
  std::vector<std::string> replyOrder;
  // Frames during which the login screen covers the game.
  int loginFrames = 1;
};

// Reads a sandbox configuration from a JSON file whose keys are the field names above. False, with the
// file and the entry named in `error`, when it cannot be read.
bool LoadSocialSandboxConfig(const std::filesystem::path& file, SocialSandboxConfig& config,
                             std::string& error);
std::unique_ptr<SocialLogin> MakeSocialSandbox(World& world, SocialSandboxConfig config);

// A push provider that reports `token` (nothing when empty).
std::unique_ptr<PushMessaging> MakePushSandbox(World& world, std::string token);

// ---------------------------------------------------------------------------------------------

class PlatformServices final : public ServiceBase {
 public:
  std::unique_ptr<DeviceClock> clock;
  std::unique_ptr<SocialLogin> social;
  std::unique_ptr<PushMessaging> push;
  // The unique identifier the platform reports for this device.
  std::string deviceId;
  // Where the social sandbox gets the access token of a login (a SocialTokenService that a server can
  // check it with); none: a token of the sandbox's own, which no server accepts.
  std::shared_ptr<SocialTokenIssuer> socialTokens;

  // The World's services, made on first use: the system clock; a device id read from (or generated
  // into) the data directory's "device_id" file, a new one per World without a data directory; the
  // social sandbox configured by the data directory's "social_sandbox.json" when present, else its
  // defaults; a push provider with no token. Replace any part as needed.
  static PlatformServices& Of(World& world);
};

}  // namespace vekt
