// The start and stop that the metrics server and the social token check share: a bound server
// answers, a port another server holds is refused rather than shared, and a stopped server's port
// binds again at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>

#include "common/httplib_serving.h"

namespace vekt {
namespace {

struct Served {
  httplib::Server server;
  HttplibServing serving;  // after the server, as in the services

  Served() {
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
  }
};

std::string Ping(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  const auto reply = client.Get("/ping");
  return reply ? reply->body : std::string();
}

TEST(HttplibServing, ServesRefusesAHeldPortAndFreesItOnStop) {
  auto first = std::make_unique<Served>();
  ASSERT_EQ(first->serving.Start(first->server, "127.0.0.1", 0), HttplibServing::Outcome::kServing);
  const int port = first->serving.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(Ping(port), "pong");

  Served second;
  EXPECT_EQ(second.serving.Start(second.server, "127.0.0.1", port), HttplibServing::Outcome::kCannotBind);
  EXPECT_EQ(Ping(port), "pong");  // the holder still answers alone
  Served elsewhere;
  EXPECT_EQ(elsewhere.serving.Start(elsewhere.server, "192.0.2.1", 0), HttplibServing::Outcome::kCannotBind);

  first->serving.Stop();
  first->serving.Stop();  // a second stop does nothing
  first.reset();
  Served again;
  ASSERT_EQ(again.serving.Start(again.server, "127.0.0.1", port), HttplibServing::Outcome::kServing);
  EXPECT_EQ(Ping(port), "pong");
}

}  // namespace
}  // namespace vekt
