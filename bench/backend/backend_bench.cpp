// vekt_bench_backend [--rounds N] [--slice S] [--connections N] [--db URL] [--only CASE]
// Starts the backend in this process on a fresh database (a SQLite file unless --db names a
// PostgreSQL database), with its request log written as in production (standard error, pointed
// at a file for the run), and beside it two bare servers that answer every POST with "{}": one on
// Boost.Beast, whose HTTP reader and writer the backend uses, and one on cpp-httplib, the library
// it was built on before. The base is the faster of the two. N keep-alive connections go to each. The cases
// take turns in slices of S seconds for N rounds, so that a change in the machine's load during the run falls
// on all alike. Prints requests per second and latencies, and each backend case's rate as a ratio
// of the base's.
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "forms.h"
#include "support/goals.h"

namespace {

using Clock = std::chrono::steady_clock;

// Latencies and time of one case, summed over its slices.
struct CaseResult {
  std::vector<double> latencies_ms;
  double seconds = 0;
  std::size_t errors = 0;

  double PerSecond() const { return seconds > 0 ? static_cast<double>(latencies_ms.size()) / seconds : 0; }
  double Percentile(double p) {
    if (latencies_ms.empty()) return 0;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1));
    return latencies_ms[at];
  }
};

struct Connection {
  std::unique_ptr<httplib::Client> http;
  std::string token;
  std::size_t sent = 0;
};

// Every connection sends `body_of(i, n)` to `path` as fast as its replies come, for `seconds`;
// adds what it saw to `result`.
template <typename BodyOf>
void Drive(std::vector<Connection>& connections, const std::string& path, double seconds, BodyOf body_of,
           CaseResult& result) {
  std::vector<std::vector<double>> latencies(connections.size());
  std::vector<std::size_t> errors(connections.size(), 0);
  std::atomic<bool> go{false};
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      Connection& c = connections[i];
      httplib::Headers headers;
      if (!c.token.empty()) headers.emplace("Auth-Token", c.token);
      const auto end = Clock::now() + length;
      for (;;) {
        const auto start = Clock::now();
        if (start >= end) break;
        const auto res =
            c.http->Post(path.c_str(), headers, body_of(i, c.sent++), "application/x-www-form-urlencoded");
        const auto stop = Clock::now();
        if (!res || res->status != 200) ++errors[i];
        latencies[i].push_back(std::chrono::duration<double, std::milli>(stop - start).count());
      }
    });
  }
  const auto started = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  result.seconds += std::chrono::duration<double>(Clock::now() - started).count();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    result.latencies_ms.insert(result.latencies_ms.end(), latencies[i].begin(), latencies[i].end());
    result.errors += errors[i];
  }
}

namespace net = boost::asio;
namespace beast = boost::beast;

// A bare server on the library the backend reads and writes HTTP with: its asynchronous request
// reader and writer on one event loop, and nothing else.
class BareServer {
 public:
  explicit BareServer(int threads) {
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    Accept();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(net::ip::tcp::socket socket) : stream(std::move(socket)) {}
    void Read() {
      request = {};
      beast::http::async_read(stream, buffer, request,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) return;
                                self->response = {beast::http::status::ok, 11};
                                self->response.set(beast::http::field::content_type, "application/json");
                                self->response.keep_alive(self->request.keep_alive());
                                self->response.body() = "{}";
                                self->response.prepare_payload();
                                beast::http::async_write(self->stream, self->response,
                                                         [self](beast::error_code write_ec, std::size_t) {
                                                           if (!write_ec) self->Read();
                                                         });
                              });
    }
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::response<beast::http::string_body> response;
  };

  void Accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, net::ip::tcp::socket socket) {
      if (ec) return;
      socket.set_option(net::ip::tcp::no_delay(true));
      std::make_shared<Session>(std::move(socket))->Read();
      Accept();
    });
  }

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::thread> threads_;
};

// The former HTTP layer's best case: a plain cpp-httplib server and handler.
class BareHttplibServer {
 public:
  explicit BareHttplibServer(int threads) {
    http_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    http_.set_tcp_nodelay(true);
    http_.set_keep_alive_max_count(1'000'000);  // as the backend had it: a connection lasts the run
    http_.set_keep_alive_timeout(60);
    http_.Post(".*",
               [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                 reader([](const char*, std::size_t) { return true; });
                 res.set_content("{}", "application/json");
               });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }
  ~BareHttplibServer() {
    http_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

std::vector<Connection> Open(int count, int port) {
  std::vector<Connection> connections(static_cast<std::size_t>(count));
  for (Connection& c : connections) {
    c.http = std::make_unique<httplib::Client>("127.0.0.1", port);
    c.http->set_keep_alive(true);
    c.http->set_tcp_nodelay(true);
  }
  return connections;
}

// One case's line; with a base, its rate as a ratio of the base's and whether that meets `goal`.
void Print(const char* name, CaseResult& r, double base = 0, double goal = 0) {
  if (base > 0)
    vekt::bench::ProgramGoals().Check(std::string(name) + " rate / bare server", r.PerSecond() / base,
                                      vekt::bench::Want::AtLeast, goal);
  const double rate = r.PerSecond();
  const double p50 = r.Percentile(0.50);
  const double p99 = r.Percentile(0.99);
  std::printf("%-20s %10.0f %9.3f %9.3f %7zu", name, rate, p50, p99, r.errors);
  if (base > 0) {
    const double ratio = rate / base;
    std::printf("   %5.2f (goal >= %.2f)", ratio, goal);
  }
  std::printf("\n");
}

// Milliseconds of `count` 4 KB writes in place, each made durable with fdatasync, in a file of `dir`:
// what one commit of the database costs the disk at least (a commit's write-ahead log is rewritten in
// place, and synchronous=FULL syncs it).
std::vector<double> SyncedWrites(const std::string& dir, int count) {
  std::vector<double> ms;
  const std::string path = dir + "/sync-probe";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return ms;
  const std::string block(4096, 'x');
  if (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) && fdatasync(fd) == 0) {
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) ||
          fdatasync(fd) != 0)
        break;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  close(fd);
  unlink(path.c_str());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"backend request benchmark"};
  int rounds = 10;
  double slice = 0.5;
  int connection_count = 64;
  std::string db;
  app.add_option("--rounds", rounds, "Turns each case takes")->capture_default_str();
  app.add_option("--slice", slice, "Seconds of one turn")->capture_default_str();
  app.add_option("--connections", connection_count, "Keep-alive connections")->capture_default_str();
  app.add_option("--db", db, "Database URL (default: a fresh SQLite file)");
  // For a profiler: only this case runs (bare, httplib, profile or currency), and no goal is checked.
  std::string only;
  app.add_option("--only", only, "Run one case alone: bare, httplib, profile or currency")
      ->check(CLI::IsMember({"bare", "httplib", "profile", "currency"}));
  // `make bench` passes every benchmark program this option of the benchmark library's programs.
  std::string tabular;
  app.add_option("--benchmark_counters_tabular", tabular, "Accepted and ignored");
  CLI11_PARSE(app, argc, argv);
  vekt::backend::PrepareProcess();

  std::string dir = "/tmp/vekt-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 1;
  vekt::backend::BackendOptions options;
  options.port = 0;
  options.db_url = db.empty() ? "sqlite:" + dir + "/bench.sqlite3" : db;
  const int threads = connection_count + 16;
  options.threads = threads;
  options.api.login_rate.per_minute = 0;
  // The request log goes to standard error as in production; for the run that is a file.
  const std::string log_path = dir + "/requests.log";
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved_stderr = dup(STDERR_FILENO);
  if (log_fd < 0 || saved_stderr < 0 || dup2(log_fd, STDERR_FILENO) < 0) return 1;
  close(log_fd);
  std::string error;
  auto server = vekt::backend::BackendServer::Start(options, error);
  if (!server) {
    dup2(saved_stderr, STDERR_FILENO);
    std::fprintf(stderr, "backend: %s\n", error.c_str());
    return 1;
  }
  BareServer bare(1);  // the library's own examples serve from one thread: its fastest here
  BareHttplibServer bare_httplib(threads);

  std::vector<Connection> connections = Open(connection_count, server->port());
  std::vector<Connection> bare_connections = Open(connection_count, bare.port());
  std::vector<Connection> httplib_connections = Open(connection_count, bare_httplib.port());
  for (std::size_t i = 0; i < connections.size(); ++i) {
    Connection& c = connections[i];
    const std::string device = "bench-device-" + std::to_string(i);
    const std::vector<std::pair<std::string, std::string>> identity = {
        {"device_type", "A"}, {"device_token", "push"}, {"user_type", "APP_USER"},
        {"facebook_id", ""},  {"social_type", "G"},     {"device_id", device}};
    auto registration = identity;
    registration.insert(registration.begin(),
                        {{"name", ""}, {"mobile", ""}, {"profile_img", ""}, {"email", ""}});
    c.http->Post("/api/v1/register", vekt::backend::EncodeForm(registration),
                 "application/x-www-form-urlencoded");
    auto login = identity;
    login.emplace_back("current_login", "now");
    const auto reply = c.http->Post("/api/v1/userLogin", vekt::backend::EncodeForm(login),
                                    "application/x-www-form-urlencoded");
    if (!reply) return 1;
    c.token = nlohmann::json::parse(reply->body)["payload"]["auth_token"];
  }

  const std::string profile_body = vekt::backend::EncodeForm({{"current_login", "12/23/2026 5:04:35 AM"}});
  auto same_body = [&](std::size_t, std::size_t) { return profile_body; };
  auto currency_body = [](std::size_t, std::size_t n) {
    return "basicCurrency=" + std::to_string(n) + "&premiumCurrency=" + std::to_string(n % 100);
  };
  CaseResult empty;
  CaseResult empty_httplib;
  CaseResult profile;
  CaseResult currency;
  CaseResult disk_sync;                                                            // latencies only
  Drive(bare_connections, "/api/v1/user/myProfile", slice / 2, same_body, empty);  // warm-up, not counted
  empty = CaseResult{};
  auto runs = [&](const char* name) { return only.empty() || only == name; };
  for (int round = 0; round < rounds; ++round) {
    if (runs("bare")) Drive(bare_connections, "/api/v1/user/myProfile", slice, same_body, empty);
    if (runs("httplib"))
      Drive(httplib_connections, "/api/v1/user/myProfile", slice, same_body, empty_httplib);
    if (runs("profile")) Drive(connections, "/api/v1/user/myProfile", slice, same_body, profile);
    if (runs("currency")) Drive(connections, "/api/v1/user/updateCurrency", slice, currency_body, currency);
    if (only.empty()) {
      const auto probe = SyncedWrites(dir, 50);
      disk_sync.latencies_ms.insert(disk_sync.latencies_ms.end(), probe.begin(), probe.end());
    }
  }
  // The base is the faster of the two bare servers in this run: the most the backend's work could
  // be measured against.
  const double base = std::max(empty.PerSecond(), empty_httplib.PerSecond());

  std::printf(
      "backend: %d keep-alive connections on 127.0.0.1, %d rounds of %.1f s per case, %s, %u hardware "
      "threads\n",
      connection_count, rounds, slice, db.empty() ? "SQLite (WAL, synchronous=FULL)" : "PostgreSQL",
      std::thread::hardware_concurrency());
  std::printf("%-20s %10s %9s %9s %7s   %s\n", "case", "req/s", "p50 ms", "p99 ms", "errors", "rate / base");
  Print("bare Beast server", empty);
  Print("bare cpp-httplib", empty_httplib);
  Print("user/myProfile", profile, base, 0.60);
  Print("user/updateCurrency", currency, base, 0.30);
  if (!disk_sync.latencies_ms.empty()) {
    // Each write waits for the commit in progress and then its own (a batch of all that came
    // meanwhile): with N connections the rate stays below N / (a read's turnaround + 1.5 commits).
    const double sync_ms = disk_sync.Percentile(0.50);
    const double read_ms = profile.PerSecond() > 0 ? connection_count / profile.PerSecond() * 1000 : 0;
    std::printf(
        "disk: 4 KB written in place and synced, p50 %.2f ms, p99 %.2f ms; bound on a write at %d "
        "connections "
        "about %.0f req/s (%.2f of the base)\n",
        sync_ms, disk_sync.Percentile(0.99), connection_count,
        connection_count / ((read_ms + 1.5 * sync_ms) / 1000),
        connection_count / ((read_ms + 1.5 * sync_ms) / 1000) / base);
  }
  for (auto& [name, result] : {std::pair<const char*, CaseResult*>{"user/myProfile", &profile},
                               std::pair<const char*, CaseResult*>{"user/updateCurrency", &currency}}) {
    if (!only.empty()) break;
    vekt::bench::ProgramGoals().Check(std::string(name) + " p99 ms", result->Percentile(0.99),
                                      vekt::bench::Want::AtMost, 5.0);
  }

  server->Stop();
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  connections.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return vekt::bench::ProgramGoals().Summarize("vekt_bench_backend");
}
