// The social network's token check on loopback (platform/social_tokens.h), over cpp-httplib.
#include <httplib.h>
#include <sys/random.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "common/httplib_serving.h"
#include "platform/json.h"
#include "platform/social_tokens.h"

namespace vekt {

namespace {

std::int64_t SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// 256 random bits as hex; empty when the kernel gives no randomness.
std::string RandomToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "st.";
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string JsonReply(const char* key, const std::string& value) {
  Json reply = Json::object();
  reply[key] = value;
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct SocialTokenService::Impl {
  struct Grant {
    std::string userId;
    std::int64_t expiresAt = 0;
  };

  SocialTokenServiceOptions options;
  httplib::Server server;
  HttplibServing serving;  // after the server: stops it before it goes
  std::mutex mutex;
  std::map<std::string, Grant> grants;  // guarded by mutex

  // Drops expired grants, so the table holds only live tokens. Call with the mutex held.
  void Prune(std::int64_t now) {
    std::erase_if(grants, [now](const auto& entry) { return entry.second.expiresAt <= now; });
  }

  // The id `token` belongs to, when this service issued it and it has not expired.
  std::optional<std::string> Check(const std::string& token) {
    const std::int64_t now = options.now();
    std::lock_guard lock(mutex);
    Prune(now);
    const auto it = grants.find(token);
    if (it == grants.end()) return std::nullopt;
    return it->second.userId;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    // The token is read from the body only (a URL may end up in logs on the way), and must be there
    // exactly once. The body is split here: the library's own form reader merges repeated fields.
    std::optional<std::string> token;
    int seen = 0;
    std::string_view rest = req.body;
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      const std::size_t eq = part.find('=');
      if (httplib::detail::decode_url(std::string(part.substr(0, eq)), true) != "access_token") continue;
      ++seen;
      if (eq != std::string_view::npos)
        token = httplib::detail::decode_url(std::string(part.substr(eq + 1)), true);
    }
    const auto id = seen == 1 && token && !token->empty() ? Check(*token) : std::nullopt;
    if (id) {
      res.status = 200;
      res.set_content(JsonReply("id", *id), "application/json");
    } else {
      res.status = 401;
      res.set_content(JsonReply("error", "The access token is not valid."), "application/json");
    }
  }
};

std::shared_ptr<SocialTokenService> SocialTokenService::Start(SocialTokenServiceOptions options,
                                                              std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->options.now) impl->options.now = SystemSeconds;
  httplib::Server& server = impl->server;
  server.set_payload_max_length(8 * 1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  Impl* raw = impl.get();
  server.Post(kCheckPath,
              [raw](const httplib::Request& req, httplib::Response& res) { raw->Serve(req, res); });
  const std::string& host = impl->options.host;
  switch (impl->serving.Start(server, host, impl->options.port)) {
    case HttplibServing::Outcome::kServing:
      break;
    case HttplibServing::Outcome::kCannotBind:
      error = "the social token service cannot listen on " + host + ":" + std::to_string(impl->options.port);
      return nullptr;
    case HttplibServing::Outcome::kDidNotStart:
      error = "the social token service did not start";
      return nullptr;
  }
  return std::shared_ptr<SocialTokenService>(new SocialTokenService(std::move(impl)));
}

SocialTokenService::SocialTokenService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SocialTokenService::~SocialTokenService() {
  Stop();
}

std::string SocialTokenService::Issue(const std::string& userId) {
  std::string token = RandomToken();
  if (token.empty() || userId.empty()) return {};
  const std::int64_t now = impl_->options.now();
  std::lock_guard lock(impl_->mutex);
  impl_->Prune(now);
  impl_->grants[token] = Impl::Grant{userId, now + impl_->options.lifetime.count()};
  return token;
}

std::string SocialTokenService::checkUrl() const {
  return "http://" + impl_->options.host + ":" + std::to_string(port()) + kCheckPath;
}

int SocialTokenService::port() const {
  return impl_->serving.port();
}

void SocialTokenService::Stop() {
  impl_->serving.Stop();
}

}  // namespace vekt
