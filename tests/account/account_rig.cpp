#include "account_rig.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "game/account/api_manager.h"
#include "platform/prefs.h"

namespace vekt::test {

struct ScriptedBackend::Impl {
  struct Scripted {
    int status;
    std::string body;
    std::function<void()> gate;
  };
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listenDone{false};
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Scripted>> replies;
  std::map<std::string, size_t> served;
  std::vector<RecordedRequest> requests;
};

ScriptedBackend::ScriptedBackend() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);
  s.server.Post(R"(/api/v1/(.*))", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    std::optional<Impl::Scripted> reply;
    {
      std::lock_guard lock(s.mutex);
      RecordedRequest r{path, req.body, req.get_header_value("Content-Type"), std::nullopt};
      if (req.has_header("Auth-Token")) r.authToken = req.get_header_value("Auth-Token");
      s.requests.push_back(std::move(r));
      auto it = s.replies.find(path);
      if (it != s.replies.end() && !it->second.empty()) {
        size_t n = s.served[path]++;
        reply = it->second[std::min(n, it->second.size() - 1)];
      }
    }
    if (!reply) {
      res.status = 404;
      res.set_content("{}", "application/json");
      return;
    }
    if (reply->gate) reply->gate();
    res.status = reply->status;
    res.set_content(reply->body, "application/json");
  });
  s.port = s.server.bind_to_any_port("127.0.0.1");
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenDone = true;
  });
  // The server only hears stop() once its accept loop runs: a stop() before that is lost and the
  // destructor's join() would wait forever. Return once it runs (or has given up).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.server.is_running() && !s.listenDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (!s.server.is_running() && !s.listenDone) {
    std::fprintf(stderr, "scripted backend: the server thread did not start within 10 s\n");
    std::abort();  // rather than a destructor that waits forever
  }
}

ScriptedBackend::~ScriptedBackend() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ScriptedBackend::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api/v1/";
}
int ScriptedBackend::port() const {
  return impl_->port;
}

void ScriptedBackend::Reply(const std::string& path, int status, std::string body,
                            std::function<void()> gate) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path].push_back({status, std::move(body), std::move(gate)});
}

std::vector<RecordedRequest> ScriptedBackend::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> ScriptedBackend::Paths() const {
  std::vector<std::string> out;
  for (auto& r : Requests()) out.push_back(r.path);
  return out;
}

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::optional<std::string> FormValue(const std::string& body, const std::string& name) {
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

void LobbyProbe::SignOut() {
  ++signOuts;
  world().prefs().SetString(":auth_token:", "");
  world().prefs().Save();
}

void LobbyProbe::EnterName(const std::string& userName) {
  namesEntered.push_back(userName);
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) emailWhenNamed = info->EmailID;
}

void BonusProbe::CheckDailyBonus() {
  ++checks;
  tokenAtCheck = world().prefs().GetString(":auth_token:");
}

LocalDateTime RigNow() {
  return MakeLocalDateTime(2024, 3, 7, 14, 5, 9);
}

AccountRig::AccountRig(RigOptions options) {
  backend_ = std::make_unique<ScriptedBackend>();
  dataDir_ = options.dataDir;
  if (dataDir_.empty()) {
    temp_ = std::make_unique<TempDir>();
    dataDir_ = temp_->path();
  }
  world_ = MakeWorld("client", 1, dataDir_);
  scope_ = std::make_unique<World::Scope>(*world_);
  PlatformServices& services = PlatformServices::Of(*world_);
  auto clock = std::make_unique<ManualClock>(RigNow());
  clock_ = clock.get();
  services.clock = std::move(clock);
  services.deviceId = kRigDevice;
  if (!options.pushToken.empty()) services.push = MakePushSandbox(*world_, options.pushToken);
  ApiManager::SetLINK(*world_, options.link.empty() ? backend_->baseUrl() : options.link);

  World::Batch batch(*world_);
  GameObject& managers = world_->CreateObject("AppManager");
  app = &managers.AddComponent<AppManager>();
  app->UseAPI = options.useApi;
  info = &managers.AddComponent<PlayerInfo>();
  api = &managers.AddComponent<ApiManager>();
  bonus = &managers.AddComponent<BonusProbe>();
  if (options.lobby) lobby = &world_->CreateObject("Lobby").AddComponent<LobbyProbe>();
}

AccountRig::~AccountRig() {
  scope_.reset();
  world_.reset();
}

bool AccountRig::PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    WebClient::Of(*world_).Wait(std::chrono::milliseconds(5));
    world_->Step(kDt);
  }
  return true;
}

bool AccountRig::PumpUntilIdle() {
  world_->Step(kDt);
  return PumpUntil([&] { return WebClient::Of(*world_).inFlight() == 0; });
}

bool AccountRig::LogMentions(const std::string& secret) const {
  for (auto& line : world_->log().Lines())
    if (line.text.find(secret) != std::string::npos) return true;
  return false;
}

}  // namespace vekt::test
