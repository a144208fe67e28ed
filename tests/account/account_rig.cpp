/*
 * Runs a small HTTP/1.1 server inside the test process and builds a World whose account managers
 * talk to it. One thread accepts connections, and each connection gets its own thread, which
 * parses requests, records them and answers from the replies scripted per path; one mutex guards
 * the scripts, the counts and the records. The test thread drives the game side by stepping frames
 * until a condition holds or ten seconds pass. The rig starts the backend first, since the link
 * given to the World may be its address, and destroys the World before the backend.
 */
#include "account_rig.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "game/account/api_manager.h"
#include "platform/prefs.h"

namespace vekt::test {

// The scripted backend reads requests off the socket itself: the HTTP library's server drops a header
// whose value is empty, and the tests must see exactly what the client put on the wire.
struct ScriptedBackend::Impl {
  struct Scripted {
    int status;
    std::string body;
    std::function<void()> gate;
  };
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::map<std::string, std::vector<Scripted>> replies;
  std::map<std::string, size_t> served;
  std::vector<RecordedRequest> requests;

  // Waits up to 50 ms for `fd` to become readable; false when the server stops meanwhile.
  bool Readable(int fd) const {
    // A timeout (n == 0) or EINTR polls again, so the wait goes on for as long as the server runs;
    // the 50 ms only bound how late `stopping` is noticed. Any other poll error gives false.
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void Accept() {
    while (Readable(listener)) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  // One connection: requests one after the other (keep-alive) until the peer closes or we stop.
  void Serve(int fd) {
    std::string buffer;
    char chunk[4096];
    // False on a stop, a receive error or an orderly close by the peer (recv gives 0); Serve then
    // returns and the connection's thread closes the socket.
    auto fill = [&] {
      if (!Readable(fd)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    };
    for (;;) {
      size_t headEnd;
      // The buffer is searched before reading, because the last recv may already have brought the
      // next request's head, and one head may take several reads.
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return;
      std::istringstream head(buffer.substr(0, headEnd));
      buffer.erase(0, headEnd + 4);
      std::string method, target, line;
      head >> method >> target;
      // Drops the rest of the request line, so that the loop below starts at the first header.
      std::getline(head, line);
      RecordedRequest r;
      size_t length = 0;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        size_t from = line.find_first_not_of(" \t", colon + 1);
        // A header sent with nothing after the colon is recorded as an empty string; `authToken`
        // then holds "" and stays nullopt only when the header was absent.
        std::string value = from == std::string::npos ? "" : line.substr(from);
        if (strcasecmp(name.c_str(), "Content-Length") == 0)
          std::from_chars(value.data(), value.data() + value.size(), length);
        if (strcasecmp(name.c_str(), "Content-Type") == 0) r.contentType = value;
        if (strcasecmp(name.c_str(), "Auth-Token") == 0) r.authToken = value;
        r.headers.emplace(std::move(name), std::move(value));
      }
      while (buffer.size() < length)
        if (!fill()) return;
      r.body = buffer.substr(0, length);
      buffer.erase(0, length);
      static constexpr std::string_view kPrefix = "/api/v1/";
      // For example "/api/v1/user/addGun" is recorded as "user/addGun", the form Reply() takes; a
      // target outside the prefix is kept whole.
      r.path = target.starts_with(kPrefix) ? target.substr(kPrefix.size()) : target;
      const std::string reply = Answer(method == "POST" && target.starts_with(kPrefix), std::move(r));
      // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
      // would end the test process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    }
  }

  // Records the request and builds the scripted reply (404 for anything unscripted).
  std::string Answer(bool api, RecordedRequest r) {
    std::optional<Scripted> reply;
    {
      // The lock covers lookup and recording only. The gate runs after it is released, so a held
      // reply blocks neither other connections nor Requests(), and the request is already visible
      // while its reply waits.
      std::lock_guard lock(mutex);
      auto it = api ? replies.find(r.path) : replies.end();
      if (it != replies.end() && !it->second.empty()) {
        size_t n = served[r.path]++;
        // With two replies scripted, successive calls get entries 0, 1, 1 and so on.
        reply = it->second[std::min(n, it->second.size() - 1)];
      }
      requests.push_back(std::move(r));
    }
    if (!reply) reply = Scripted{404, "{}", {}};
    if (reply->gate) reply->gate();
    return "HTTP/1.1 " + std::to_string(reply->status) +
           " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(reply->body.size()) + "\r\n\r\n" + reply->body;
  }
};

ScriptedBackend::ScriptedBackend() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 from the zeroed address lets the kernel choose a free port; getsockname then reads it
  // back into `addr`.
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 64) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "scripted backend: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  s.port = ntohs(addr.sin_port);
  // The socket listens before the thread starts, and the thread looks at `stopping` every 50 ms, so
  // no stop can be missed and the destructor's joins always end.
  s.acceptor = std::thread([&s] { s.Accept(); });
}

ScriptedBackend::~ScriptedBackend() {
  // The listener is closed last because the acceptor polls it until it is joined. A gate that is
  // still waiting holds up the join of its connection.
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (auto& c : impl_->connections) c.join();  // the acceptor has stopped: no more are added
  ::close(impl_->listener);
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
  // Keeps an absent field apart from one sent empty, which gives an empty string.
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
  // Taken before ownership moves to the services; clock() relies on them keeping this clock.
  clock_ = clock.get();
  services.clock = std::move(clock);
  services.deviceId = kRigDevice;
  if (!options.pushToken.empty()) services.push = MakePushSandbox(*world_, options.pushToken);
  ApiManager::SetLINK(*world_, options.link.empty() ? backend_->baseUrl() : options.link);

  // Lives until the constructor returns, so managers and lobby are all added within one batch.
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
  // The scope refers to the World, so it goes first. Backend and temporary directory follow as
  // members, after the World that uses them.
  scope_.reset();
  world_.reset();
}

bool AccountRig::PumpUntil(const std::function<bool()>& done) {
  // Real time, not the rig's fixed clock. A condition that already holds returns true without a
  // step.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    WebClient::Of(*world_).Wait(std::chrono::milliseconds(5));
    world_->Step(kDt);
  }
  return true;
}

bool AccountRig::PumpUntilIdle() {
  // One frame runs first, so that work queued for a frame can start before zero requests in flight
  // counts as idle.
  world_->Step(kDt);
  return PumpUntil([&] { return WebClient::Of(*world_).inFlight() == 0; });
}

bool AccountRig::LogMentions(const std::string& secret) const {
  for (auto& line : world_->log().Lines())
    if (line.text.find(secret) != std::string::npos) return true;
  return false;
}

}  // namespace vekt::test
