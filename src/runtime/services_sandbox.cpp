// Stand-ins for the device's outside services on a development machine.
#include <algorithm>
#include <ctime>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/json.h"
#include "platform/prefs.h"
#include "platform/services.h"
#include "runtime/settings_file.h"

namespace vekt {

namespace {

class SystemClock final : public DeviceClock {
 public:
  LocalDateTime Now() const override {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    // Fills the caller's struct instead of a shared static one, so other threads cannot overwrite
    // the result.
    localtime_r(&t, &local);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
    if (ms.count() < 0) ms += seconds{1};
    // The C struct counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return MakeLocalDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec, static_cast<int>(ms.count()));
  }
};

// Runs queued callbacks at frame starts.
class FrameQueue : public FrameSystem {
 public:
  // Registers its own address with the world, which must therefore outlive the queue. This is also
  // why copying is disabled below: a copy would not be registered, and its destructor would still
  // call RemoveSystem.
  explicit FrameQueue(World& world) : world_(world) { world_.AddSystem(this); }
  ~FrameQueue() override { world_.RemoveSystem(this); }
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Runs `call` at the start of the `frames`-th frame from now (1 = the next frame).
  void After(int frames, std::function<void()> call) {
    // Zero or a negative count is raised to 1, so a callback never runs inside the call that
    // queues it.
    queue_.push_back({std::max(frames, 1), std::move(call)});
  }

  // Counts every waiting entry down by one and runs those that reach zero, in the order they were
  // queued. An entry queued with 2 drops to 1 at the next frame start and runs at the one after.
  void BeginFrame() override {
    // Calls may queue further calls; those count from the next frame.
    std::deque<Entry> due;
    size_t present = queue_.size();
    // The index moves on only when an entry stays, because erasing shifts the following one into
    // its place; `present` shrinks with the queue for the same reason.
    for (size_t i = 0; i < present;) {
      if (--queue_[i].remaining <= 0) {
        due.push_back(std::move(queue_[i]));
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        --present;
      } else {
        ++i;
      }
    }
    // Runs only after the scan has finished, since a callback that uses After changes `queue_`.
    for (auto& e : due) e.call();
  }

 private:
  struct Entry {
    int remaining;
    std::function<void()> call;
  };
  World& world_;
  std::deque<Entry> queue_;
};

// Builds 32 hex digits from the low four bits of one random draw each, 128 bits in all. The
// sandbox's own access tokens use it too.
std::string NewDeviceId() {
  std::random_device rd;
  std::string id;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) id += kHex[rd() & 15];
  return id;
}

class PushSandbox final : public PushMessaging {
 public:
  PushSandbox(World& world, std::string token) : queue_(world), token_(std::move(token)) {}
  void OnTokenReceived(std::function<void(const std::string&)> onToken) override {
    // With an empty token the callback is dropped and never called, as on a device that gets no
    // token.
    if (token_.empty() || !onToken) return;
    queue_.After(1, [onToken = std::move(onToken), token = token_] { onToken(token); });
  }

 private:
  FrameQueue queue_;
  std::string token_;
};

// Plays the social network from its configuration. Results are delivered through the frame queue,
// so a caller never gets its result callback before its own call has returned; login state and
// replies are worked out at delivery, not at the request.
class SocialSandbox final : public SocialLogin {
 public:
  SocialSandbox(World& world, SocialSandboxConfig config)
      : world_(world), queue_(world), config_(std::move(config)), initialized_(config_.alreadyInitialized) {}

  void Init(std::function<void()> onInitComplete, std::function<void(bool)> onHideGame) override {
    onHideGame_ = std::move(onHideGame);
    // The completion callback also runs when initialisation is set to fail, so callers must ask
    // IsInitialized for the outcome.
    queue_.After(1, [this, done = std::move(onInitComplete)] {
      initialized_ = !config_.initFails;
      if (done) done();
    });
  }
  bool IsInitialized() const override { return initialized_; }
  void ActivateApp() override { ++activations_; }

  void LogInWithReadPermissions(std::vector<std::string> /*permissions*/,
                                std::function<void(const SocialLoginResult&)> onResult) override {
    if (!initialized_) {
      queue_.After(1, [onResult = std::move(onResult)] {
        if (onResult) onResult(SocialLoginResult{"The social network is not initialised", false});
      });
      return;
    }
    // The game is told to hide at once and to show again just before the result arrives, so the
    // result callback runs with the game already back.
    if (onHideGame_) onHideGame_(false);
    queue_.After(config_.loginFrames, [this, onResult = std::move(onResult)] {
      if (onHideGame_) onHideGame_(true);
      // A cancelled login also ends an earlier successful one: the flag becomes false and the
      // token is emptied.
      loggedIn_ = !config_.cancelLogin;
      token_ = loggedIn_ ? NewAccessToken() : std::string();
      if (onResult) onResult(SocialLoginResult{"", config_.cancelLogin});
    });
  }
  bool IsLoggedIn() const override { return loggedIn_; }
  std::string AccessTokenUserId() const override { return loggedIn_ ? config_.userId : std::string(); }
  std::string AccessToken() const override { return loggedIn_ ? token_ : std::string(); }

  void GraphGet(std::string query, std::function<void(const SocialGraphResult&)> onResult) override {
    pending_.push_back({std::move(query), std::move(onResult)});
    // At most one delivery is scheduled at a time; DeliverNext schedules the following one while
    // queries remain. Scheduling one for each query would break the pace of one reply per frame.
    if (!scheduled_) {
      scheduled_ = true;
      queue_.After(1, [this] { DeliverNext(); });
    }
  }

  void RetrieveLoginStatus(std::function<void(const SocialLoginStatus&)> onResult) override {
    queue_.After(1, [this, onResult = std::move(onResult)] {
      SocialLoginStatus s;
      s.failed = !loggedIn_;
      s.userId = AccessTokenUserId();
      if (onResult) onResult(s);
    });
  }

 private:
  struct Query {
    std::string query;
    std::function<void(const SocialGraphResult&)> onResult;
  };

  // One reply per frame, in the configured order.
  void DeliverNext() {
    scheduled_ = false;
    if (pending_.empty()) return;
    // Picks the waiting query that stands earliest in replyOrder, or the oldest when none is
    // listed. With the order B, A and the queries A, B, C waiting, B is answered first, then A,
    // then C. The strict comparison keeps equal queries in request order.
    size_t pick = 0;
    size_t best = config_.replyOrder.size();
    for (size_t i = 0; i < pending_.size(); ++i) {
      for (size_t k = 0; k < config_.replyOrder.size(); ++k) {
        if (config_.replyOrder[k] == pending_[i].query && k < best) {
          best = k;
          pick = i;
        }
      }
    }
    Query q = std::move(pending_[pick]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(pick));
    // The next delivery is arranged before the callback runs, so a GraphGet made from inside it
    // finds `scheduled_` correct and does not start a second chain.
    if (!pending_.empty()) {
      scheduled_ = true;
      queue_.After(1, [this] { DeliverNext(); });
    }
    if (q.onResult) q.onResult(Answer(q.query));
  }

  // The network's token for this login: from the World's issuer when there is one, else a token of
  // the sandbox's own that no server can check.
  std::string NewAccessToken() {
    const PlatformServices* services = world_.GetService<PlatformServices>();
    if (services && services->socialTokens) return services->socialTokens->Issue(config_.userId);
    return "sandbox-" + NewDeviceId();
  }

  // The first match decides: no login, then a configured error, then a configured reply, then the
  // built-in answers. Configuration can thus override any built-in answer, but cannot supply one
  // while logged out.
  SocialGraphResult Answer(const std::string& query) const {
    SocialGraphResult r;
    if (!loggedIn_) {
      r.error = "No user is logged in";
      return r;
    }
    if (auto it = config_.queryErrors.find(query); it != config_.queryErrors.end()) {
      r.error = it->second;
      return r;
    }
    if (auto it = config_.queryReplies.find(query); it != config_.queryReplies.end()) {
      r.rawResult = it->second;
      return r;
    }
    Json reply = Json::object();
    // Matches by prefix, so any picture parameters will do. The form with a leading slash does not
    // match here and gets a JSON description below; this one yields a texture, with an empty
    // object as raw text.
    if (query.rfind("me/picture?", 0) == 0) {
      r.texture = SocialTexture{config_.pictureUrl, 128, 128};
    } else if (query == "me?fields=email") {
      reply["email"] = config_.email;
      reply["id"] = config_.userId;
    } else if (query == "me?fields=name") {
      reply["name"] = config_.name;
      reply["id"] = config_.userId;
    } else if (query == "/me/picture?redirect=false") {
      reply["data"] = {{"height", 50}, {"is_silhouette", false}, {"url", config_.pictureUrl}, {"width", 50}};
    } else {
      r.error = "Unknown query " + query;
      return r;
    }
    // Invalid UTF-8 in configured values is replaced; the default handling would throw.
    r.rawResult = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
  }

  World& world_;
  // Being a member, the queue goes away with the sandbox, and so do the waiting callbacks that
  // captured `this`.
  FrameQueue queue_;
  SocialSandboxConfig config_;
  std::string token_;
  bool initialized_ = false;
  bool loggedIn_ = false;
  bool scheduled_ = false;
  int activations_ = 0;
  std::function<void(bool)> onHideGame_;
  std::vector<Query> pending_;
};

// Returns the id kept in the data directory, creating it on first use. Without a directory, or
// when the file is missing or its first line is empty, a new id is made.
std::string DeviceIdFor(World& world) {
  const auto& dir = world.options().dataDir;
  if (dir.empty()) return NewDeviceId();
  std::filesystem::path file = dir / "device_id";
  std::ifstream in(file);
  std::string id;
  if (in && std::getline(in, id) && !id.empty()) return id;
  id = NewDeviceId();
  // The newline ends the line that getline reads back without it; mode 0600 limits the file to its
  // owner. If writing fails, the id still serves this run, but the next start will make another.
  std::string error = WriteFileAtomically(file, id + "\n", 0600);
  if (!error.empty()) world.log().Warning("The device id could not be kept: " + error);
  return id;
}

}  // namespace

bool ReadJsonObjectFile(const std::filesystem::path& file, Json& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error gives a discarded value, which the next line tests.
  // `out` is overwritten even when the function fails.
  out = Json::parse(text.str(), nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    error = file.string() + ": not a JSON object";
    return false;
  }
  return true;
}

bool LoadSocialSandboxConfig(const std::filesystem::path& file, SocialSandboxConfig& config,
                             std::string& error) {
  Json doc;
  if (!ReadJsonObjectFile(file, doc, error)) return false;
  // Read into a local first, so the caller's config stays as it was unless every key is accepted.
  // Absent keys keep their defaults.
  SocialSandboxConfig c;
  // All the keys are read before the loop starts; the error reported is the first in this order,
  // not in the file's.
  for (std::string e :
       {ReadKey(doc, "initFails", c.initFails), ReadKey(doc, "alreadyInitialized", c.alreadyInitialized),
        ReadKey(doc, "cancelLogin", c.cancelLogin), ReadKey(doc, "userId", c.userId),
        ReadKey(doc, "name", c.name), ReadKey(doc, "email", c.email),
        ReadKey(doc, "pictureUrl", c.pictureUrl), ReadKey(doc, "queryErrors", c.queryErrors),
        ReadKey(doc, "queryReplies", c.queryReplies), ReadKey(doc, "replyOrder", c.replyOrder),
        ReadKey(doc, "loginFrames", c.loginFrames)}) {
    if (!e.empty()) {
      error = file.string() + ": " + e;
      return false;
    }
  }
  config = std::move(c);
  return true;
}

std::unique_ptr<SocialLogin> MakeSocialSandbox(World& world, SocialSandboxConfig config) {
  return std::make_unique<SocialSandbox>(world, std::move(config));
}

std::unique_ptr<PushMessaging> MakePushSandbox(World& world, std::string token) {
  return std::make_unique<PushSandbox>(world, std::move(token));
}

// Returns the world's existing services untouched, or builds the sandbox set on first use, so
// anything registered beforehand takes precedence over these defaults.
PlatformServices& PlatformServices::Of(World& world) {
  if (PlatformServices* s = world.GetService<PlatformServices>()) return *s;
  PlatformServices& s = world.EmplaceService<PlatformServices>();
  s.clock = std::make_unique<SystemClock>();
  s.deviceId = DeviceIdFor(world);
  SocialSandboxConfig config;
  if (!world.options().dataDir.empty()) {
    std::filesystem::path file = world.options().dataDir / "social_sandbox.json";
    std::string error;
    // A missing file is normal and leaves the defaults in place; only one that exists and cannot
    // be used is logged.
    if (std::filesystem::exists(file) && !LoadSocialSandboxConfig(file, config, error)) {
      world.log().Error("The social sandbox settings could not be read: " + error);
      config = SocialSandboxConfig{};
    }
  }
  s.social = MakeSocialSandbox(world, std::move(config));
  // The empty token means that this default never delivers a push token.
  s.push = MakePushSandbox(world, "");
  return s;
}

}  // namespace vekt
