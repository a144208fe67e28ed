/*
 * Gives a backend test its surroundings: a throwaway database, a server inside the test process or
 * in a child process, and an HTTP client to talk to it. The in-process server runs on a clock the
 * test moves and writes to a log shared with its callbacks, while the child is followed through
 * its output and /proc. Replies come back as HttpReply values, which the sign-up helper checks and
 * turns into an Account. HasPostgres has to be asked before a PostgreSQL database is requested,
 * since FreshDbUrl throws without a cluster.
 */
#include "backend_test_support.h"

#include <httplib.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <regex>

#include "tokens.h"

namespace vekt::backend::testing {

void PrintTo(StoreKind kind, std::ostream* out) {
  *out << (kind == StoreKind::kSqlite ? "SQLite" : "PostgreSQL");
}

std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kSqlite ? "Sqlite" : "Postgres";
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vekt-backend-XXXXXX";
  // mkdtemp replaces the six X characters in the buffer itself, so the pattern must be a writable
  // string and holds the real path only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// The admin URL of the cluster the ctest fixture started (see pg_cluster.cpp), if any.
std::optional<std::string> PostgresAdminUrl() {
  const char* file = std::getenv("VEKT_PG_URL_FILE");
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  std::string url;
  // Only the first line counts. A file that is absent or starts with an empty line gives no URL,
  // although HasPostgres, which looks at the variable alone, still answers true.
  if (!std::getline(in, url) || url.empty()) return std::nullopt;
  return url;
}

}  // namespace

// Under ctest the fixture sets the variable; a cluster that then failed to start fails the test.
bool HasPostgres() {
  return std::getenv("VEKT_PG_URL_FILE") != nullptr;
}

// For PostgreSQL the new name takes the place of what follows the last slash in the admin URL:
// ".../postgres" becomes ".../t_" and 20 token characters. The SQLite file has a fixed name, so
// two databases need two directories.
std::string FreshDbUrl(StoreKind kind, const TempDir& dir) {
  if (kind == StoreKind::kSqlite) return "sqlite:" + dir.path() + "/backend.sqlite3";
  const auto admin = PostgresAdminUrl();
  if (!admin) throw std::runtime_error("no PostgreSQL test cluster (VEKT_PG_URL_FILE)");
  // Tokens are lower-case hex, so behind the "t_" prefix the name is a valid SQL identifier
  // without quotes and keeps its spelling.
  const std::string name = "t_" + NewToken()->substr(0, 20);
  pqxx::connection connection(*admin);
  // PostgreSQL refuses CREATE DATABASE inside a transaction block, hence the nontransaction, which
  // runs each statement on its own.
  pqxx::nontransaction direct(connection);
  direct.exec("CREATE DATABASE " + name);
  // The admin URL ends in "/postgres".
  return admin->substr(0, admin->rfind('/') + 1) + name;
}

struct Client::Impl {
  explicit Impl(int port) : http("127.0.0.1", port) {
    http.set_tcp_nodelay(true);
    http.set_read_timeout(30);
  }
  httplib::Client http;
  std::string base_path;
};

Client::Client(int port, std::string base_path) : impl_(std::make_unique<Impl>(port)) {
  impl_->base_path = std::move(base_path);
}
Client::Client(Client&&) noexcept = default;
// Defaulted here rather than in the header because unique_ptr can only delete Impl where the type
// is complete.
Client::~Client() = default;

namespace {

HttpReply ToReply(const httplib::Result& result) {
  HttpReply reply;
  // No reply, for instance after the 30 s read timeout, leaves status 0 and null JSON.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  // With exceptions off, a body that is not JSON parses to a "discarded" value, which the next
  // line turns into plain null.
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  return reply;
}

}  // namespace

HttpReply Client::Post(const std::string& path, const Fields& fields, const std::string* token) {
  return PostRaw(path, EncodeForm(fields), "application/x-www-form-urlencoded", token);
}

HttpReply Client::PostRaw(const std::string& path, const std::string& body, const std::string& content_type,
                          const std::string* token) {
  httplib::Headers headers;
  if (token != nullptr) headers.emplace("Auth-Token", *token);
  // The path is appended to the base as it stands, so it has no leading slash: "/api/v1/" and
  // "userLogin" give "/api/v1/userLogin".
  return ToReply(impl_->http.Post((impl_->base_path + path).c_str(), headers, body, content_type.c_str()));
}

HttpReply Client::Get(const std::string& path) {
  return ToReply(impl_->http.Get((impl_->base_path + path).c_str()));
}

namespace {

// Port 0 lets the system choose a free port, which AwaitPort then reads from the output. Extra
// arguments go last, after the subcommand and its own options.
std::vector<std::string> ServerArgs(const std::string& db_url, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      VEKT_BACKEND_TEST_SERVER, "backend", "--listen", "127.0.0.1:0", "--db", db_url};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& db_url, std::vector<std::string> extra_args)
    : child_(ServerArgs(db_url, std::move(extra_args))) {}

int ServerProcess::AwaitPort() {
  const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
  std::smatch match;
  child_.WaitFor([&](const std::string& out) { return std::regex_search(out, match, listening); }, 30);
  // Searched again in a local copy, because a match holds iterators into the string it was made
  // from, and the one handed to the predicate need not outlive the wait.
  std::string out = child_.output();
  return std::regex_search(out, match, listening) ? std::stoi(match[1].str()) : 0;
}

int ServerProcess::Signal(int signal) {
  child_.Signal(signal);
  return child_.Wait(30);
}

std::size_t ServerProcess::PeakMemory() const {
  std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the blanks before the number and stops at " kB": 1234 kB gives 1263616 bytes.
    // Ask while the process runs, as an ended one no longer has this line.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  1234 kB"
  }
  return 0;
}

ApiOptions TestServer::NoLimits() {
  ApiOptions api;
  api.login_rate.per_minute = 0;
  return api;
}

TestServer::TestServer(StoreKind kind, ApiOptions api, HttpLimits limits)
    : db_url_(FreshDbUrl(kind, dir_)),
      clock_(std::make_shared<std::atomic<std::int64_t>>(1'800'000'000)),
      log_(std::make_shared<Log>()) {
  BackendOptions options;
  options.port = 0;
  options.db_url = db_url_;
  options.threads = 16;
  options.limits = limits;
  options.api = std::move(api);
  // Both callbacks hold their own shared_ptr, so the clock and the log stay valid for as long as
  // the server keeps the functions.
  options.api.now = [clock = clock_] { return clock->load(); };
  options.log = [log = log_](std::string_view line) {
    {
      std::lock_guard lock(log->mu);
      log->lines.emplace_back(line);
      // Only POST lines count towards AwaitRequestLines; a GET is logged but does not move the
      // counter.
      if (line.find(" POST ") != std::string_view::npos) ++log->requests;
    }
    log->changed.notify_all();
  };
  std::string error;
  server_ = BackendServer::Start(std::move(options), error);
  if (!server_) throw std::runtime_error("backend did not start: " + error);
}

// Members go in reverse order of declaration: the server first, the directory with its database
// file last.
TestServer::~TestServer() = default;

std::vector<std::string> TestServer::LogLines() const {
  std::lock_guard lock(log_->mu);
  return log_->lines;
}

bool TestServer::AwaitRequestLines(std::size_t count) const {
  std::unique_lock lock(log_->mu);
  // The count runs from the server's start, not from this call, so a later wait has to include the
  // earlier requests. False means the time ran out.
  return log_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return log_->requests >= count; });
}

void ServerTest::SetUp() {
  // GTEST_SKIP returns from SetUp, so server_ stays null and the test body does not run.
  if (GetParam() == StoreKind::kPostgres && !HasPostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  server_ = std::make_unique<TestServer>(GetParam());
}

Fields GuestLogin(const std::string& device_id, const std::string& push_token) {
  return {{"device_type", "A"},
          {"device_token", push_token},
          {"user_type", "APP_USER"},
          {"facebook_id", ""},
          {"social_type", "G"},
          {"device_id", device_id},
          {"current_login", "12/23/2026 5:04:35 AM"}};
}

Fields GuestRegistration(const std::string& device_id, const std::string& push_token) {
  return {{"name", ""},
          {"mobile", ""},
          {"profile_img", ""},
          {"email", ""},
          {"device_type", "A"},
          {"device_token", push_token},
          {"user_type", "APP_USER"},
          {"facebook_id", ""},
          {"social_type", "G"},
          {"device_id", device_id}};
}

namespace {

// Overwrites the two social fields where they stand, so the guest form's field order is kept. A
// token that is present but empty is still sent, as an empty field.
Fields AsSocial(Fields fields, const std::string& social_id, const std::optional<std::string>& token) {
  for (auto& [name, value] : fields) {
    if (name == "facebook_id") value = social_id;
    if (name == "social_type") value = "F";
  }
  if (token) fields.emplace_back("access_token", *token);
  return fields;
}

}  // namespace

Fields SocialLogin(const std::string& device_id, const std::string& social_id,
                   const std::optional<std::string>& token) {
  return AsSocial(GuestLogin(device_id), social_id, token);
}

Fields SocialRegistration(const std::string& device_id, const std::string& social_id,
                          const std::optional<std::string>& token) {
  return AsSocial(GuestRegistration(device_id), social_id, token);
}

// The device must be new to the backend, since the first login is expected to fail with code 0. Id
// and token come from the second login, not from the registration reply.
Account SignUpGuest(Client& client, const std::string& device_id) {
  Account account;
  const HttpReply first = client.Post("userLogin", GuestLogin(device_id));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.json.value("type", ""), "ERROR") << first.body;
  EXPECT_EQ(first.json.value("code", -1), 0) << first.body;
  const HttpReply registered = client.Post("register", GuestRegistration(device_id));
  EXPECT_EQ(registered.json.value("type", ""), "SUCCESS") << registered.body;
  EXPECT_EQ(registered.json.value("code", -1), 1) << registered.body;
  const HttpReply login = client.Post("userLogin", GuestLogin(device_id));
  EXPECT_EQ(login.json.value("type", ""), "SUCCESS") << login.body;
  if (!login.json.is_object() || !login.json.contains("payload")) {
    ADD_FAILURE() << "login reply without a record: " << login.body;
    return account;
  }
  account.record = login.json["payload"];
  account.id = account.record.value("id", 0);
  account.token = account.record.value("auth_token", "");
  return account;
}

}  // namespace vekt::backend::testing
