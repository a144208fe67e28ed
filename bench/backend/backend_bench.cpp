// vekt_bench_backend [--rounds N] [--slice S] [--connections N] [--db URL]
// Starts the backend in this process on a fresh database (a SQLite file unless --db names a
// PostgreSQL database), opens N keep-alive connections, and drives three cases: the same server's
// empty handler (the base), the profile fetch and the currency update. The cases take turns in
// slices of S seconds for N rounds, so that a change in the machine's load during the run falls
// on all three alike. Prints requests per second and latencies, and each case's rate as a ratio
// of the base's.
#include <httplib.h>
#include <stdlib.h>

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

// One case's line; with a base, its rate as a ratio of the base's and whether that meets `goal`.
void Print(const char* name, CaseResult& r, double base = 0, double goal = 0) {
  if (base > 0)
    vekt::bench::ProgramGoals().Check(std::string(name) + " rate / empty handler", r.PerSecond() / base,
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"backend request benchmark"};
  int rounds = 5;
  double slice = 1.0;
  int connection_count = 64;
  std::string db;
  app.add_option("--rounds", rounds, "Turns each case takes")->capture_default_str();
  app.add_option("--slice", slice, "Seconds of one turn")->capture_default_str();
  app.add_option("--connections", connection_count, "Keep-alive connections")->capture_default_str();
  app.add_option("--db", db, "Database URL (default: a fresh SQLite file)");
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
  options.threads = connection_count + 16;
  options.api.login_rate.per_minute = 0;
  options.log = [](std::string_view) {};  // the same for every case; the terminal stays readable
  options.bench_empty_path = "/bench/empty";
  std::string error;
  auto server = vekt::backend::BackendServer::Start(options, error);
  if (!server) {
    std::fprintf(stderr, "backend: %s\n", error.c_str());
    return 1;
  }

  std::vector<Connection> connections(static_cast<std::size_t>(connection_count));
  for (std::size_t i = 0; i < connections.size(); ++i) {
    Connection& c = connections[i];
    c.http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    c.http->set_keep_alive(true);
    c.http->set_tcp_nodelay(true);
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
  CaseResult profile;
  CaseResult currency;
  Drive(connections, "/bench/empty", slice / 2, same_body, empty);  // warm-up, not counted
  empty = CaseResult{};
  for (int round = 0; round < rounds; ++round) {
    Drive(connections, "/bench/empty", slice, same_body, empty);
    Drive(connections, "/api/v1/user/myProfile", slice, same_body, profile);
    Drive(connections, "/api/v1/user/updateCurrency", slice, currency_body, currency);
  }
  const double base = empty.PerSecond();

  std::printf(
      "backend: %d keep-alive connections on 127.0.0.1, %d rounds of %.1f s per case, %s, %u hardware "
      "threads\n",
      connection_count, rounds, slice, db.empty() ? "SQLite (WAL, synchronous=FULL)" : "PostgreSQL",
      std::thread::hardware_concurrency());
  std::printf("%-20s %10s %9s %9s %7s   %s\n", "case", "req/s", "p50 ms", "p99 ms", "errors",
              "rate / empty handler");
  Print("empty handler", empty);
  Print("user/myProfile", profile, base, 0.60);
  Print("user/updateCurrency", currency, base, 0.30);

  server->Stop();
  connections.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return vekt::bench::ProgramGoals().Summarize("vekt_bench_backend");
}
