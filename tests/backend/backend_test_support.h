// Helpers of the backend tests: throwaway databases (a SQLite file, or a fresh database in the
// PostgreSQL cluster the ctest fixture started), an in-process server on a free loopback port, and
// a small HTTP client that sends forms the way the game's client does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "forms.h"
#include "storage.h"
#include "support/child_process.h"

namespace vekt::backend::testing {

enum class StoreKind { kSqlite, kPostgres };
void PrintTo(StoreKind kind, std::ostream* out);

// The name parameterised suites give their storage cases; ctest binds "Postgres" tests to the
// cluster fixture by this suffix.
std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A database nobody else uses: a file in `dir`, or a new database in the test cluster. Skips the
// test (GTEST_SKIP in the caller) when a PostgreSQL cluster is wanted but none runs: check
// HasPostgres() first.
bool HasPostgres();
std::string FreshDbUrl(StoreKind kind, const TempDir& dir);

using Fields = std::vector<std::pair<std::string, std::string>>;

using backend::EncodeForm;  // the form body the game writes

struct HttpReply {
  int status = 0;  // 0: no reply
  std::string body;
  nlohmann::json json;  // the parsed body (null when it is not JSON)
};

class Client {
 public:
  explicit Client(int port, std::string base_path = "/api/v1/");
  Client(Client&&) noexcept;
  ~Client();
  HttpReply Post(const std::string& path, const Fields& fields, const std::string* token = nullptr);
  HttpReply PostRaw(const std::string& path, const std::string& body, const std::string& content_type,
                    const std::string* token = nullptr);
  HttpReply Get(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The server program as a child process, on a free port; what it writes is collected in the
// background and the port taken from its "listening" line.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& db_url, std::vector<std::string> extra_args = {});

  // The port from the "listening" line, or 0 when the process ended without one.
  int AwaitPort();
  // Sends `signal` and reaps the process; its wait status.
  int Signal(int signal);
  std::string Output() const { return child_.output(); }
  // The process's peak resident memory so far, in bytes (0 when it cannot be read).
  std::size_t PeakMemory() const;

 private:
  test::ChildProcess child_;
};

// A backend on 127.0.0.1 (free port) with its own database; the clock is the test's.
class TestServer {
 public:
  explicit TestServer(StoreKind kind, ApiOptions api = NoLimits(), HttpLimits limits = {});
  ~TestServer();

  static ApiOptions NoLimits();

  int port() const { return server_->port(); }
  Storage& storage() { return server_->storage(); }
  const std::string& db_url() const { return db_url_; }
  Client client() const { return Client(port()); }
  void Advance(std::int64_t seconds) { clock_->fetch_add(seconds); }
  std::vector<std::string> LogLines() const;
  // Waits (up to 10 s) until `count` request lines are logged: a line is written after its reply.
  bool AwaitRequestLines(std::size_t count) const;

 private:
  TempDir dir_;
  std::string db_url_;
  std::shared_ptr<std::atomic<std::int64_t>> clock_;
  struct Log {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
    std::size_t requests = 0;
  };
  std::shared_ptr<Log> log_;
  std::unique_ptr<BackendServer> server_;
};

// A backend of its own for each test, on the parameter's database.
class ServerTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override;
  std::unique_ptr<TestServer> server_;
};

// The two guest requests of a first start, as the game sends them.
Fields GuestLogin(const std::string& device_id, const std::string& push_token = "push-token-1");
Fields GuestRegistration(const std::string& device_id, const std::string& push_token = "push-token-1");

// The same two requests for a social account: social_type "F", the social id, and the network's
// access token as "access_token" (left out when `token` is nothing).
Fields SocialLogin(const std::string& device_id, const std::string& social_id,
                   const std::optional<std::string>& token);
Fields SocialRegistration(const std::string& device_id, const std::string& social_id,
                          const std::optional<std::string>& token);

struct Account {
  std::int32_t id = 0;
  std::string token;
  nlohmann::json record;
};

// Guest first start against `client`: login, registration, login again. Fails the test on any
// unexpected reply.
Account SignUpGuest(Client& client, const std::string& device_id);

}  // namespace vekt::backend::testing
