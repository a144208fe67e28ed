// `vekt relay --metrics` and `vekt backend --metrics` from outside: both serve a valid text
// exposition, and its counters and gauges move with traffic (joins, calls, a refusal and a drop on
// the relay; logins, a rate-limited login, unknown paths and a database failure on the backend).
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "common/metrics.h"
#include "exposition.h"
#include "net/raw_client.h"
#include "support/child_process.h"

namespace vekt::metricstest {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

// Runs the real relay and backend as child processes, sends them traffic and checks what their
// metrics pages then say. The programs listen on port 0, so the tests first learn the real ports
// from the printed output, which Capture searches for the first group of a pattern, giving an
// empty string when nothing matches. Scrape fetches and validates one page, and ScrapeUntil
// repeats it until the numbers have caught up with the traffic. Each scrape is also a format
// check, since errors found by ParseExposition fail the running test.
std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The port in a program's "... on http://127.0.0.1:PORT/metrics" line, 0 when it never came.
int MetricsPort(ChildProcess& program) {
  const std::string pattern = R"(on http://127\.0\.0\.1:(\d+)/metrics)";
  // The result of the wait is not used: if the line never came, the search below finds nothing and
  // the function returns 0.
  program.WaitFor([&](const std::string& out) { return !Capture(out, pattern).empty(); }, 20);
  const std::string port = Capture(program.output(), pattern);
  return port.empty() ? 0 : std::stoi(port);
}

// One scrape, read and checked; the test fails on any format error.
Exposition Scrape(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto reply = client.Get("/metrics");
  if (!reply) {
    ADD_FAILURE() << "no reply from the metrics server on port " << port;
    // An empty Exposition lets the caller go on to its own checks, though the test has already
    // failed.
    return {};
  }
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), metrics::kTextContentType);
  Exposition e = ParseExposition(reply->body);
  for (const std::string& error : e.errors) ADD_FAILURE() << error << "\n" << reply->body;
  return e;
}

// Scrapes until `done` holds for a scrape or `seconds` pass; the last scrape.
Exposition ScrapeUntil(int port, const std::function<bool(const Exposition&)>& done, double seconds = 15) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Exposition e = Scrape(port);
  // The condition is tested before the clock, so a page that is already right returns at once. On
  // a timeout the last page is returned all the same, so callers must check the values again, and
  // their failures then show the real numbers.
  while (!done(e) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    e = Scrape(port);
  }
  return e;
}

TEST(MetricsScrape, RelayCountsMessagesRefusalsDropsAndSamplesItsRooms) {
  ChildProcess relay({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"});
  const std::string relayPort = nettest::StartedPort(relay);
  ASSERT_FALSE(relayPort.empty()) << relay.output();
  const int port = MetricsPort(relay);
  ASSERT_NE(port, 0) << relay.output();
  const auto port16 = static_cast<uint16_t>(std::stoi(relayPort));

  const Exposition idle = Scrape(port);
  // Value gives nothing for a missing series, and nothing does not equal 0, so this demands that
  // the counter is on the page before the first message arrives.
  EXPECT_EQ(idle.Value("vekt_relay_received_messages_total", {{"kind", "Hello"}}), 0);
  EXPECT_EQ(idle.Value("vekt_relay_connected_clients"), 0);
  EXPECT_EQ(idle.types.at("vekt_relay_round_trip_seconds"), "histogram");

  // Two players in one room; Ann calls Bob; Bob tries to set Ann's properties (refused); a third
  // client sends a message of no kind at all (dropped).
  nettest::RawClient ann(port16), bob(port16), cy(port16);
  ASSERT_TRUE(ann.Enter("Ann", true));
  ASSERT_TRUE(bob.Enter("Bob", false));
  net::Bytes b;
  net::EncodeRpc(b, net::Route::Others, 0, 0, 1, "Hello", {});
  ann.Send(b);
  // Waiting for Bob's copy makes sure the relay has handled the call before the test moves on; the
  // later waits for Refused, Welcome and Dropped do the same for their steps.
  ASSERT_TRUE(bob.ReadUntilKind(net::MsgKind::RpcFrom));
  b.clear();
  net::EncodeSetPlayerProps(b, 1, NetTable{{"k", NetValue(1)}});
  bob.Send(b);
  ASSERT_TRUE(bob.ReadUntilKind(net::MsgKind::Refused));
  ASSERT_TRUE(cy.Greet("Cy"));
  ASSERT_TRUE(cy.ReadUntilKind(net::MsgKind::Welcome));
  // These three bytes are the one message expected under the kind "other", and its byte count of 3
  // is checked below.
  cy.Send(net::Bytes{200, 1, 2});
  ASSERT_TRUE(cy.ReadUntilKind(net::MsgKind::Dropped));

  // The gauges and histograms are sampled about once a second.
  const Exposition e = ScrapeUntil(port, [](const Exposition& x) {
    return x.Value("vekt_relay_connected_clients") == 2 && x.Value("vekt_relay_room_players") == 2;
  });
  // Three clients connected, but Cy was dropped, which leaves Ann and Bob.
  EXPECT_EQ(e.Value("vekt_relay_connected_clients"), 2);
  EXPECT_EQ(e.Value("vekt_relay_rooms"), 1);
  EXPECT_EQ(e.Value("vekt_relay_room_players"), 2);
  // value_or(0) turns a missing series into 0, which fails the comparison. Only a lower bound is
  // checked here, because these histograms gain observations for as long as the relay samples.
  EXPECT_GE(e.Value("vekt_relay_room_size_players_count").value_or(0), 1);
  EXPECT_GE(e.Value("vekt_relay_round_trip_seconds_count").value_or(0), 2);

  // Ann, Bob and Cy each account for one Hello and one Welcome, but only Ann and Bob for a
  // JoinedRoom. The call that happens to be named "Hello" counts as Rpc, so Hello stays at 3.
  const struct {
    const char* metric;
    const char* kind;
    double count;
  } traffic[] = {
      {"vekt_relay_received_messages_total", "Hello", 3},
      {"vekt_relay_received_messages_total", "CreateRoom", 1},
      {"vekt_relay_received_messages_total", "JoinRoom", 1},
      {"vekt_relay_received_messages_total", "Rpc", 1},
      {"vekt_relay_received_messages_total", "SetPlayerProps", 1},
      {"vekt_relay_received_messages_total", "other", 1},
      {"vekt_relay_sent_messages_total", "Welcome", 3},
      {"vekt_relay_sent_messages_total", "JoinedRoom", 2},
      {"vekt_relay_sent_messages_total", "RpcFrom", 1},
      {"vekt_relay_sent_messages_total", "Refused", 1},
      {"vekt_relay_sent_messages_total", "Dropped", 1},
  };
  for (const auto& t : traffic)
    EXPECT_EQ(e.Value(t.metric, {{"kind", t.kind}}), t.count) << t.metric << " " << t.kind;
  EXPECT_EQ(e.Value("vekt_relay_received_bytes_total", {{"kind", "other"}}), 3);
  EXPECT_GT(e.Value("vekt_relay_received_bytes_total", {{"kind", "Rpc"}}).value_or(0), 4);
  EXPECT_GT(e.Value("vekt_relay_sent_bytes_total", {{"kind", "RpcFrom"}}).value_or(0), 4);
  EXPECT_EQ(e.Value("vekt_relay_refused_messages_total", {{"cause", "NotAllowed"}}), 1);
  // The sum runs over all causes, so together with the check above it shows that no other cause
  // was counted.
  EXPECT_EQ(e.Sum("vekt_relay_refused_messages_total"), 1);
  EXPECT_EQ(e.Value("vekt_relay_dropped_clients_total", {{"cause", "Protocol"}}), 1);
  EXPECT_EQ(e.Sum("vekt_relay_dropped_clients_total"), 1);

  // A goodbye is a disconnect, not a drop.
  bob.transport().Disconnect();
  const Exposition after = ScrapeUntil(port, [](const Exposition& x) {
    return x.Value("vekt_relay_disconnects_total", {{"cause", "ClosedByClient"}}) == 1;
  });
  EXPECT_EQ(after.Value("vekt_relay_disconnects_total", {{"cause", "ClosedByClient"}}), 1);
  // Still the one drop of Cy: Bob's leaving must not add to it.
  EXPECT_EQ(after.Sum("vekt_relay_dropped_clients_total"), 1);

  relay.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(relay.Wait(20)), 0) << relay.output();
}

// A fresh directory for one test, removed again at its end. The process id in the name keeps test
// processes that run at the same time apart, and the constructor clears whatever an earlier run
// left under the same name.
struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("vekt-metrics-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(MetricsScrape, BackendCountsRequestsByEndpointAndStatusRateLimitsAndDatabaseErrors) {
  // Declared before the backend, so it is destroyed after it and the directory outlives the
  // program that uses it.
  TempDir data;
  // One login a minute per address: the second login is refused by the rate limit.
  ChildProcess backend({VEKT_PROGRAM, "backend", "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0",
                        "--data", data.path.string(), "--threads", "8", "--logins-per-minute", "1"});
  const int port = MetricsPort(backend);
  ASSERT_NE(port, 0) << backend.output();
  // There is no wait here: the test relies on the API's line being in the output by the time the
  // metrics line has appeared.
  const std::string apiPort = Capture(backend.output(), R"(listening on http://127\.0\.0\.1:(\d+)/)");
  ASSERT_FALSE(apiPort.empty()) << backend.output();

  const Exposition idle = Scrape(port);
  EXPECT_EQ(idle.Value("vekt_backend_database_errors_total"), 0);
  // As on the relay, the labelled series must be there with 0 before the first login.
  EXPECT_EQ(idle.Value("vekt_backend_rate_limited_logins_total", {{"endpoint", "userLogin"}}), 0);

  httplib::Client api("127.0.0.1", std::stoi(apiPort));
  api.set_connection_timeout(5, 0);
  api.set_read_timeout(10, 0);
  const httplib::Params login{{"device_type", "A"},
                              {"device_token", ""},
                              {"user_type", "APP_USER"},
                              {"facebook_id", ""},
                              {"social_type", "G"},
                              {"device_id", "metrics-1"},
                              {"current_login", "12/25/2026 1:00:00 PM"}};
  auto first = api.Post("/api/v1/userLogin", login);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto second = api.Post("/api/v1/userLogin", login);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 429);
  // Two different unknown paths, which must share the endpoint "other" rather than get a series
  // each; the table below expects 2 there.
  for (const char* path : {"/nowhere", "/api/v1/no/such/endpoint"}) {
    auto unknown = api.Post(path, httplib::Params{});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
  }
  auto health = api.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The database fails under the backend: a table its token check reads is gone.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data.path / "backend.sqlite3").c_str(), &db), SQLITE_OK);
    // The backend has the same file open, so the DROP waits up to 5000 ms for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE auth_tokens", nullptr, nullptr, &error), SQLITE_OK) << error;
    // sqlite3_free accepts a null pointer, which is what error holds after a success.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The request needs a token for the backend to reach its token check, which then fails on the
  // dropped table; hence 500 is expected and not a refusal of the token.
  httplib::Headers token{{"Auth-Token", std::string(64, 'a')}};
  auto failed = api.Post("/api/v1/user/myProfile", token, httplib::Params{{"current_login", "x"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);

  // A request is counted once its reply is written: the last one may be a moment behind its reply.
  const Exposition e =
      ScrapeUntil(port, [](const Exposition& x) { return x.Sum("vekt_backend_requests_total") >= 6; });
  // The counts add up to the six requests sent, 1 + 1 + 2 + 1 + 1, which is also the total that
  // the scrape above waited for.
  const struct {
    const char* endpoint;
    const char* status;
    double count;
  } requests[] = {
      {"userLogin", "200", 1}, {"userLogin", "429", 1},      {"other", "404", 2},
      {"/health", "200", 1},   {"user/myProfile", "500", 1},
  };
  for (const auto& r : requests)
    EXPECT_EQ(e.Value("vekt_backend_requests_total", {{"endpoint", r.endpoint}, {"status", r.status}}),
              r.count)
        << r.endpoint << " " << r.status;
  EXPECT_EQ(e.Sum("vekt_backend_requests_total"), 6);
  // Both logins are timed, the one refused with 429 included.
  EXPECT_EQ(e.Value("vekt_backend_request_duration_seconds_count", {{"endpoint", "userLogin"}}), 2);
  EXPECT_GT(e.Value("vekt_backend_request_duration_seconds_sum", {{"endpoint", "userLogin"}}).value_or(0), 0);
  EXPECT_EQ(e.Value("vekt_backend_rate_limited_logins_total", {{"endpoint", "userLogin"}}), 1);
  EXPECT_EQ(e.Value("vekt_backend_rate_limited_logins_total", {{"endpoint", "register"}}), 0);
  EXPECT_EQ(e.Value("vekt_backend_database_errors_total"), 1);

  backend.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(backend.Wait(20)), 0) << backend.output();
}

TEST(MetricsScrape, AMetricsPortInUseStopsEitherProgram) {
  // A port another program listens on (cpp-httplib would share it by default, and serve half the
  // scrapes from the wrong process).
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // Zeroed, so the port is 0 and the system picks a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  // Overwrites address with the port that was really bound, in network byte order, which is why
  // ntohs follows.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  TempDir data;
  // Only the metrics address is taken; --listen asks for port 0, so a clash on the main port
  // cannot be what stops the program.
  const std::vector<std::vector<std::string>> programs{
      {VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0", "--metrics", taken},
      {VEKT_PROGRAM, "backend", "--listen", "127.0.0.1:0", "--metrics", taken, "--data", data.path.string()},
  };
  for (const auto& args : programs) {
    ChildProcess program(args);
    // The program must end by itself, as no signal is sent, and with exit code 1. The holder
    // socket stays open until after the loop, so the port is taken for both programs.
    EXPECT_EQ(ChildProcess::ExitCode(program.Wait(30)), 1) << args[1] << "\n" << program.output();
    EXPECT_NE(program.output().find("cannot serve metrics on " + taken), std::string::npos)
        << program.output();
  }
  ::close(holder);
}

}  // namespace
}  // namespace vekt::metricstest
