// Clients that abuse the connection rather than the requests: slow senders, floods of header lines,
// a body announced far past the limit, many connections from one address. Loopback only; the
// whole 127.0.0.0/8 block is there, so "other addresses" are 127.0.0.2, 127.0.0.3, ...
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "http_server.h"

namespace vekt::backend {
namespace {

using testing::StoreKind;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot disturb the limits checked
// with it.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A TCP connection to the server from a loopback address of the test's choice, byte by byte.
class RawConnection {
 public:
  // The constructor reports no error itself; the outcome of the connect is kept for connected().
  explicit RawConnection(int port, const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval send_timeout{2, 0};  // a server that stops reading cannot hang the test
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    // Binding before connecting fixes the address the server sees as the peer. The port is left at
    // zero, so the kernel picks a free one.
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Success means that the kernel finished the TCP handshake, not that the server agreed to
    // serve the connection. A refusal by the server shows up later, through AwaitClose.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() { close(fd_); }
  // Not copyable, since two objects would close the same descriptor.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server is gone.
  bool Send(std::string_view bytes) {
    // send may take just part of the bytes, so the loop drops what was taken and goes on with the
    // rest.
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the test process.
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A send that runs into the two-second timeout lands here as well, so false also covers a
      // server that has stopped reading.
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads what arrives for up to `seconds`; true as soon as the server has closed the connection.
  bool AwaitClose(double seconds) {
    // The end is fixed once, so data that keeps trickling in cannot stretch the wait.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!closed_) {
      // Whole milliseconds, rounded down. The check below keeps zero and negative values away from
      // poll, which would take a negative timeout as "wait forever".
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the time left decides whether to
      // stop.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        closed_ = true;
      } else {
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // The status of the reply received so far; 0 without one.
  int Status() const {
    // "HTTP/1.1 " is 9 characters and the status 3 more, hence the 12: "HTTP/1.1 413" yields 413.
    if (!received_.starts_with("HTTP/1.1 ") || received_.size() < 12) return 0;
    return std::stoi(received_.substr(9, 3));
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Set in AwaitClose alone; a failed Send leaves it as it was. Once set, later calls return true
  // at once.
  bool closed_ = false;
  // Grows over successive AwaitClose calls, so Status sees the reply from its first byte.
  std::string received_;
};

// The start of a login request: the request line and a first header line.
constexpr std::string_view kRequestStart = "POST /api/v1/userLogin HTTP/1.1\r\nHost: backend\r\n";

// A whole guest login on a connection the server closes after the reply.
std::string HonestLogin() {
  // Built first, because Content-Length has to state its exact size.
  const std::string body = testing::EncodeForm(testing::GuestLogin("honest-device"));
  return std::string(kRequestStart) +
         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SlowClients, HonestRequestsAreAnsweredWhileAHundredSlowConnectionsTrickle) {
  TestServer server(StoreKind::kSqlite);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    // No blank line follows, so the header stays unfinished and the server has to keep waiting for
    // the rest.
    slow.back()->Send(kRequestStart);
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : slow) connection->Send("X");  // one more byte of a header name
    // Comes from another address, so it does not share a per-address count with the hundred slow
    // ones. It is new in each round because the server closes it after the reply.
    RawConnection honest(server.port(), "127.0.0.2");
    const auto start = Clock::now();
    ASSERT_TRUE(honest.Send(HonestLogin()));
    EXPECT_TRUE(honest.AwaitClose(1.0)) << "round " << round;
    EXPECT_EQ(honest.Status(), 200) << honest.received().substr(0, 200);
    EXPECT_LT(SecondsSince(start), 1.0);
  }
}

TEST(SlowClients, ARequestHasOneDeadlineAndAnAddressACapOnConnections) {
  HttpLimits limits;
  // Short enough to run out within the test. The cap of four likewise keeps the number of held
  // connections small.
  limits.request_deadline = std::chrono::milliseconds(800);
  limits.connections_per_address = 4;
  TestServer server(StoreKind::kSqlite, TestServer::NoLimits(), limits);

  // A byte every 0.2 s keeps no connection open past the deadline.
  RawConnection trickler(server.port());
  ASSERT_TRUE(trickler.Send(kRequestStart));
  // AwaitClose(0.2) also paces the loop: each call that times out is followed by one more byte.
  // With a single 0.8 s deadline the close comes after about four bytes. A deadline restarted by
  // each byte would keep the connection open until the loop gives up at 5 s, well past the 2.5 s
  // accepted below.
  const auto start = Clock::now();
  while (!trickler.AwaitClose(0.2) && SecondsSince(start) < 5) trickler.Send("X");
  EXPECT_LT(SecondsSince(start), 2.5);
  EXPECT_EQ(trickler.received(), "");  // closed without a reply: nobody waits for one

  // One address past its cap is closed at once; another address is served meanwhile.
  std::vector<std::unique_ptr<RawConnection>> held;
  // Unfinished requests keep these four connections open and the address at its cap.
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.3"));
    held.back()->Send(kRequestStart);
  }
  RawConnection one_too_many(server.port(), "127.0.0.3");
  // Half a second is less than the 0.8 s request deadline, so a close in that time comes from the
  // cap and not from the deadline.
  EXPECT_TRUE(one_too_many.AwaitClose(0.5));
  RawConnection other(server.port(), "127.0.0.4");
  ASSERT_TRUE(other.Send(HonestLogin()));
  EXPECT_TRUE(other.AwaitClose(1.0));
  EXPECT_EQ(other.Status(), 200);
}

TEST(OversizeRequests, ABodyAnnouncedPastTheLimitIsRefusedFromTheHeader) {
  TestServer server(StoreKind::kSqlite);
  RawConnection connection(server.port());
  const auto start = Clock::now();
  // No byte of the body follows the header, so a reply within the time allowed cannot have come
  // from reading or counting the body.
  ASSERT_TRUE(connection.Send(std::string(kRequestStart) + "Content-Length: 1000000000000\r\n\r\n"));
  EXPECT_TRUE(connection.AwaitClose(2.0));
  EXPECT_EQ(connection.Status(), 413) << connection.received();
  EXPECT_NE(connection.received().find("larger than 65536"), std::string::npos);
  EXPECT_LT(SecondsSince(start), 2.0);
}

// Runs in a server process of its own, so that its memory is the server's alone.
TEST(OversizeRequests, HeaderFloodsAreRefusedWithoutGrowingTheServer) {
  // Declared before the server process, so the directory is removed after the process object is
  // gone.
  testing::TempDir dir;
  testing::ServerProcess server("sqlite:" + dir.path() + "/flood.sqlite3");
  const int port = server.AwaitPort();
  ASSERT_NE(port, 0) << server.Output();
  {
    RawConnection warm(port);  // the first request's allocations are not the flood's
    ASSERT_TRUE(warm.Send(HonestLogin()));
    ASSERT_TRUE(warm.AwaitClose(5.0));
    ASSERT_EQ(warm.Status(), 200);
  }
  // A peak also catches memory that the server takes during a flood and gives back before the
  // second reading.
  const std::size_t before = server.PeakMemory();
  ASSERT_GT(before, 0u);

  struct Case {
    const char* label;
    int lines;
    std::size_t line_bytes;
  };
  // The first case is volume: 400,000 lines of 42 bytes are 16,800,000 bytes, slightly over 16
  // MiB. The second is number: 300 lines of 12 bytes make just 3,600 bytes, so it is the count of
  // lines that stands out.
  const Case cases[] = {
      {"16 MiB of header lines", 400'000, 42},
      {"many short header lines", 300, 12},
  };
  for (const Case& c : cases) {
    RawConnection connection(port);
    connection.Send(kRequestStart);
    std::string chunk;
    bool open = true;
    for (int i = 0; i < c.lines && open; ++i) {
      std::string line = "X-" + std::to_string(i) + ": ";
      // Pads the line with "v" and leaves room for the CR and LF. In the short case "X-299: " has
      // 7 characters and is filled up to 10, which makes 12 with the line end.
      line.resize(c.line_bytes - 2, 'v');
      chunk += line + "\r\n";
      // Sent in pieces of about 64 KiB, here 1,561 lines of 42 bytes. The short case does not
      // reach this size and goes out whole with the final send below.
      if (chunk.size() >= 64 * 1024) {
        // A failed send means that the server has given up on the connection, which ends the flood
        // early.
        open = connection.Send(chunk);
        chunk.clear();
      }
    }
    const std::string body = testing::EncodeForm(testing::GuestLogin("flood-device"));
    // The rest is a valid guest login, so a server that put up with the header lines would answer
    // 200. The result is not checked, because the connection may already be closed.
    connection.Send(chunk + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(connection.AwaitClose(5.0)) << c.label;
    EXPECT_TRUE(connection.Status() == 431 || connection.Status() == 400)
        << c.label << ": " << connection.received().substr(0, 200);
  }
  const std::size_t after = server.PeakMemory();
  // 8 MiB is about half of the first flood, so a server that stored all of its header lines would
  // go over.
  EXPECT_LT(after - before, std::size_t{8} << 20) << "peak memory grew from " << before << " to " << after;
}

TEST(Daemon, ABusyPortIsRefused) {
  TestServer first(StoreKind::kSqlite);
  testing::TempDir dir;
  BackendOptions options;
  options.port = first.port();
  // A database of its own, so that the two servers have nothing but the port in common.
  options.db_url = "sqlite:" + dir.path() + "/second.sqlite3";
  options.log = [](std::string_view) {};
  std::string error;
  EXPECT_EQ(BackendServer::Start(options, error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST(Daemon, HealthAnswersOutsideTheRequestLimitsAndTheLog) {
  ApiOptions api;
  // One login is the whole allowance. If the five health requests counted against it, the login
  // after them would be refused.
  api.login_rate = RateLimit{.per_minute = 1, .burst = 1};
  TestServer server(StoreKind::kSqlite, api);
  testing::Client client = server.client();
  testing::Client root(server.port(), "/");
  for (int i = 0; i < 5; ++i) {
    const testing::HttpReply health = root.Get("health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json.value("status", ""), "ok");
  }
  EXPECT_EQ(client.Post("userLogin", testing::GuestLogin("d")).status, 200);  // the one login allowed
  // The log is read after the login's line is in it; otherwise the search below could pass on a
  // log that is still empty.
  ASSERT_TRUE(server.AwaitRequestLines(1));
  for (const std::string& line : server.LogLines())
    EXPECT_EQ(line.find("/health"), std::string::npos) << line;
}

TEST(Daemon, LogLinesHaveTheOneFormatAndSayWhatWasRefused) {
  TestServer server(StoreKind::kSqlite);
  testing::Client client = server.client();
  const testing::Account account = testing::SignUpGuest(client, "device-log");
  // "lots" is not a number, so the request is refused with 400 and its log line has to name the
  // field.
  client.Post("user/updateCurrency", {{"basicCurrency", "lots"}, {"premiumCurrency", "1"}}, &account.token);
  // Three requests from the sign-up and the refused update.
  ASSERT_TRUE(server.AwaitRequestLines(4));
  const std::regex format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) backend: .+)");
  bool refused_line = false;
  for (const std::string& line : server.LogLines()) {
    // regex_match has to cover the whole line and "." does not match a line break, so an entry
    // spread over two lines fails.
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    if (line.find("updateCurrency 400") != std::string::npos) {
      refused_line = line.find("\"basicCurrency\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(refused_line);
}

TEST(Daemon, DatabaseUrlsAreShownWithoutPasswords) {
  // The password may itself hold ":" and "@", so it runs from the first colon after the user name
  // to the last "@" before the host. A password parameter goes too, whether first or last in the
  // query, and the "?" stays in front of what remains.
  const std::pair<std::string, std::string> cases[] = {
      {"sqlite:/var/lib/vekt/backend.sqlite3", "sqlite:/var/lib/vekt/backend.sqlite3"},
      {"postgresql://vekt@db:5432/accounts", "postgresql://vekt@db:5432/accounts"},
      {"postgresql://vekt:s3cret@db:5432/accounts", "postgresql://vekt@db:5432/accounts"},
      {"postgres://vekt:s3:cr@t@db/accounts?sslmode=require&password=s3cret",
       "postgres://vekt@db/accounts?sslmode=require"},
      {"postgresql://db/accounts?password=s3cret&sslmode=require",
       "postgresql://db/accounts?sslmode=require"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(WithoutPassword(url), shown) << url;
}

TEST(Daemon, UsageErrorsExitTwoAndRuntimeFailuresOne) {
  testing::TempDir dir;
  const std::string db = "sqlite:" + dir.path() + "/exit.sqlite3";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  // A malformed option gives 2. A password file that cannot be read or a database URL of an
  // unknown kind gives 1, although both come from the command line.
  const Case cases[] = {
      {{"--listen", "nonsense", "--db", db}, 2, "--listen wants HOST:PORT"},
      {{"--listen", "127.0.0.1:0", "--db", db, "--db-password-file", dir.path() + "/none"},
       1,
       "cannot read the password file"},
      {{"--listen", "127.0.0.1:0", "--db", "mysql://x"}, 1, "unknown database URL"},
  };
  for (const Case& c : cases) {
    // The program's path and its first argument come before the arguments of the case.
    std::vector<std::string> args = {VEKT_BACKEND_TEST_SERVER, "backend"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::ChildProcess child(args);
    const int status = child.Wait(30);
    EXPECT_EQ(test::ChildProcess::ExitCode(status), c.exit_code) << c.says << ": " << child.output();
    EXPECT_NE(child.output().find(c.says), std::string::npos) << child.output();
  }
}

// At most `threads` handlers run at once; each that ends lets one waiting request in, so that every
// request is answered however many more come than there are handler places.
TEST(HttpServerHandlers, AtMostThreadsAtOnceAndEachEndLetsOneIn) {
  constexpr int kPlaces = 2, kRequests = 6;
  std::mutex mu;
  std::condition_variable changed;
  // All four are guarded by mu, and each change is followed by a notify so that the other side
  // checks its condition again.
  int inside = 0, most = 0, finished = 0, tickets = 0;
  // One deadline for all the waits, so a server that gets stuck fails the test instead of hanging
  // it.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  HttpServer::Options options;
  options.threads = kPlaces;
  // A handler counts itself in, waits for a ticket, uses it up and counts itself out. The test
  // thus decides when a place becomes free.
  options.handler = [&](const HttpRequest&) {
    std::unique_lock lock(mu);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait_until(lock, deadline, [&] { return tickets > 0; });
    --tickets;
    --inside;
    ++finished;
    changed.notify_all();
    HttpResponse response;
    response.body = "{}";
    return response;
  };
  options.refusal = [](int status, std::string_view) {
    HttpResponse response;
    response.status = status;
    return response;
  };
  std::string error;
  auto server = HttpServer::Start(std::move(options), error);
  ASSERT_TRUE(server) << error;
  // Sized in advance, so each client thread writes to its own element without a lock.
  std::vector<int> statuses(kRequests, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      testing::Client client(server->port(), "/");
      statuses[static_cast<std::size_t>(i)] = client.PostRaw("x", "", "text/plain").status;
    });
  }
  // Each ticket ends one handler; with requests left, another takes its place.
  std::string stuck;
  {
    std::unique_lock lock(mu);
    for (int released = 0; released < kRequests && stuck.empty(); ++released) {
      // With 2 places and 6 requests, the number inside must be 2 for the first five rounds and 1
      // for the last.
      const int expect = std::min(kPlaces, kRequests - released);
      // Both counts are needed: right after a ticket is issued, inside still has its old value,
      // and finished shows whether that handler has really ended.
      if (!changed.wait_until(lock, deadline, [&] { return inside == expect && finished == released; }))
        stuck = "after " + std::to_string(released) + " ended: " + std::to_string(inside) + " inside";
      ++tickets;
      changed.notify_all();
    }
    if (!stuck.empty()) tickets = kRequests;  // lets every handler end, so that the clients can be joined
    changed.notify_all();
  }
  // The joins come before statuses is read, and the server runs on until the clients have their
  // replies.
  for (auto& c : clients) c.join();
  EXPECT_EQ(stuck, "");
  // Equality shows both that the limit held and that all the places were in use at once.
  EXPECT_EQ(most, kPlaces);
  for (int status : statuses) EXPECT_EQ(status, 200);
  server->Stop();
}

}  // namespace
}  // namespace vekt::backend
