// Test rig of the account client: a scripted backend on 127.0.0.1, a World holding the account
// layer's managers on a fixed clock and device id, and stand-ins for the lobby and the daily bonus.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game/account/api_manager.h"
#include "game/account/lobby_link.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/daily_bonus.h"
#include "platform/prefs.h"
#include "platform/services.h"
#include "platform/web.h"
#include "support/harness.h"

namespace vekt::test {

struct RecordedRequest {
  std::string path;  // below "/api/v1/"
  std::string body;
  std::string contentType;
  std::optional<std::string> authToken;             // the "Auth-Token" header when sent
  std::multimap<std::string, std::string> headers;  // every header as received
};

// An HTTP server that answers each path with the replies scripted for it, in order (the last one
// repeats), and records every request. Unscripted paths answer 404.
class ScriptedBackend {
 public:
  ScriptedBackend();
  ~ScriptedBackend();
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  std::string baseUrl() const;
  int port() const;
  // `gate`, when set, runs on the server thread before the reply is sent (to hold a reply back).
  void Reply(const std::string& path, int status, std::string body, std::function<void()> gate = {});
  std::vector<RecordedRequest> Requests() const;
  std::vector<std::string> Paths() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort();

// The value of `name` in a URL-encoded form body, decoded; nothing when absent.
std::optional<std::string> FormValue(const std::string& body, const std::string& name);

class LobbyProbe : public Component, public LobbySignIn, public LobbyScreens {
 public:
  int signOuts = 0;
  int coinUpdates = 0;
  int mainWindowShown = 0;
  std::vector<std::string> namesEntered;
  // What the profile held when a name was entered.
  std::string emailWhenNamed;

  void SignOut() override;
  void UpdateCoinsText() override { ++coinUpdates; }
  void EnterName(const std::string& userName) override;
  void ShowMainWindow() override { ++mainWindowShown; }
};

class BonusProbe : public DailyBonus {
 public:
  int checks = 0;
  std::string tokenAtCheck;
  void CheckDailyBonus() override;
};

// 2024-03-07 14:05:09, sent as "03/07/2024 14:05:09".
LocalDateTime RigNow();
inline constexpr const char* kRigDevice = "device-1";
inline constexpr const char* kRigLoginTime = "03%2F07%2F2024%2014%3A05%3A09";

struct RigOptions {
  bool useApi = true;
  bool lobby = true;
  std::string link;               // empty: the scripted backend's
  std::filesystem::path dataDir;  // empty: a fresh temporary directory
  std::string pushToken;
};

// A World with the managers on one object ("AppManager"), and the lobby stand-in on another. The rig
// keeps the World current while it lives, so tests call game code directly.
class AccountRig {
 public:
  explicit AccountRig(RigOptions options = {});
  ~AccountRig();

  World& world() { return *world_; }
  Prefs& prefs() { return world_->prefs(); }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  ScriptedBackend& backend() { return *backend_; }
  ManualClock& clock() { return *clock_; }

  // Steps frames, waiting on the web client between them, until `done` holds (false after 10 s).
  bool PumpUntil(const std::function<bool()>& done);
  // Steps until no request is in flight and every reply has been handled.
  bool PumpUntilIdle();
  std::string StoredToken() { return prefs().GetString(":auth_token:"); }
  // True when some log line contains `secret`.
  bool LogMentions(const std::string& secret) const;

  AppManager* app = nullptr;
  PlayerInfo* info = nullptr;
  ApiManager* api = nullptr;
  BonusProbe* bonus = nullptr;
  LobbyProbe* lobby = nullptr;

 private:
  std::unique_ptr<TempDir> temp_;
  std::filesystem::path dataDir_;
  std::unique_ptr<ScriptedBackend> backend_;
  std::unique_ptr<World> world_;
  std::unique_ptr<World::Scope> scope_;
  ManualClock* clock_ = nullptr;
};

}  // namespace vekt::test
