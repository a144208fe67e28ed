// The web client: failure texts in the engine's form, refused requests, shutdown with transfers in
// flight, form encoding.
#include <atomic>
#include <future>

#include "account_rig.h"

namespace vekt::test {
namespace {

// Awaits one response in a sequence and keeps it.
class Fetch : public Component {
 public:
  // Stays empty until Run has its reply, which is what FetchOnce polls for.
  std::optional<WebResponse> response;
  void Begin(std::string url, WebFields form, WebFields headers = {}) {
    StartCoroutine(Run(std::move(url), std::move(form), std::move(headers)));
  }

 private:
  // The parameters are taken by value so that the coroutine frame owns them while it is suspended
  // in co_await.
  Task Run(std::string url, WebFields form, WebFields headers) {
    WebResponse r = co_await WebClient::Of(world()).Post(url, form, headers);
    response = std::move(r);
  }
};

// Runs one request to its end on a fresh object. A request that does not finish in time is
// recorded as a failure and yields a default response, so the caller still gets a value to check.
// EXPECT is used because gtest's ASSERT macros cannot return from a function with a result.
WebResponse FetchOnce(AccountRig& rig, const std::string& url, WebFields form = {}, WebFields headers = {}) {
  Fetch& f = rig.world().CreateObject("Fetch").AddComponent<Fetch>();
  f.Begin(url, std::move(form), std::move(headers));
  EXPECT_TRUE(rig.PumpUntil([&] { return f.response.has_value(); }));
  return f.response.value_or(WebResponse{});
}

TEST(WebClient, ReportsStatusFailureTextAndBody) {
  AccountRig rig;
  struct Case {
    int status;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {200, true, ""},
      {500, false, "HTTP/1.1 500 Internal Server Error"},
      {503, false, "HTTP/1.1 503 Service Unavailable"},
      {404, false, "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A path and body of its own for each status, so a reply mixed up with another case's shows.
    std::string path = "status" + std::to_string(c.status);
    rig.backend().Reply(path, c.status, "body of " + path);
    WebResponse r = FetchOnce(rig, rig.backend().baseUrl() + path, {{"a", "1"}});
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.responseCode, c.status);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.text, "body of " + path);
  }
}

TEST(WebClient, ConnectionThatCannotBeMadeFailsAtOnce) {
  AccountRig rig;
  auto started = std::chrono::steady_clock::now();
  WebResponse r = FetchOnce(rig, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/v1/userLogin");
  // The bound tells a refused connection from one that had to wait out a long timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.responseCode, 0);
  EXPECT_FALSE(r.error.empty());
  // With no reply there is no status line, so the text must not read like the one for a 500.
  EXPECT_EQ(r.error.find("Server Error"), std::string::npos);
}

TEST(WebClient, SendsEveryHeaderAsGivenEmptyValuesIncluded) {
  AccountRig rig;
  rig.backend().Reply("any", 200, "{}");
  WebResponse r = FetchOnce(rig, rig.backend().baseUrl() + "any", {},
                            {{"Auth-Token", ""}, {"X-Empty", ""}, {"X-Full", "v 1"}});
  EXPECT_TRUE(r.ok) << r.error;
  auto requests = rig.backend().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authToken, "");
  const std::pair<std::string, std::string> sent[] = {{"Auth-Token", ""}, {"X-Empty", ""}, {"X-Full", "v 1"}};
  for (const auto& [name, value] : sent) {
    SCOPED_TRACE(name);
    auto [first, last] = requests[0].headers.equal_range(name);
    // Exactly one: zero would mean that an empty header was dropped, two that it was sent twice.
    ASSERT_EQ(std::distance(first, last), 1);
    EXPECT_EQ(first->second, value);
  }
}

TEST(WebClient, UnsafeRequestsAreRefusedWithoutBeingSent) {
  AccountRig rig;
  // The path has a reply ready, so a request that slipped through would come back ok and be
  // recorded.
  rig.backend().Reply("any", 200, "{}");
  const std::string url = rig.backend().baseUrl() + "any";
  struct Case {
    const char* name;
    std::string url;
    WebFields headers;
  };
  const Case cases[] = {
      {"line break in a header value", url, {{"Auth-Token", "tok\r\nX-Admin: 1"}}},
      {"NUL in a header value", url, {{"Auth-Token", std::string("tok\0x", 5)}}},
      {"colon in a header name", url, {{"Auth-Token: x", "tok"}}},
      {"semicolon in a header name", url, {{"Auth-Token;", "tok"}}},
      {"not an http URL", "file:///etc/hostname", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebResponse r = FetchOnce(rig, c.url, {}, c.headers);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_TRUE(rig.backend().Requests().empty());
}

TEST(WebClient, ShutdownWithATransferInFlightAbortsIt) {
  // The promise, future and flag are declared before the rig because the reply handler captures
  // them by reference and runs while the backend lives.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> arrived{false};
  auto rig = std::make_unique<AccountRig>();
  rig->backend().Reply("slow", 200, "{}", [&] {
    arrived = true;
    released.wait_for(std::chrono::seconds(10));  // a failed test must not hold the server
  });
  Fetch& f = rig->world().CreateObject("Fetch").AddComponent<Fetch>();
  f.Begin(rig->backend().baseUrl() + "slow", {});
  // Kept in a variable instead of asserted at once, so that the handler is released below even
  // when the request did not arrive.
  bool reached = rig->PumpUntil([&] { return arrived.load(); });
  // The handler is still blocked at this point, which is what makes the transfer one in flight.
  rig->world().Shutdown();
  EXPECT_EQ(rig->world().GetService<WebClient>(), nullptr);
  release.set_value();
  EXPECT_TRUE(reached);
  rig.reset();
}

TEST(WebClient, FormEncoding) {
  // Pairs keep their order, and empty names or values keep their "=". A space becomes %20 and not
  // "+", letters, digits and "-._~" pass unchanged, and other bytes are escaped one by one: "é"
  // gives two escapes, and a lone 0xFF, which is not valid UTF-8, gives %FF.
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(EncodeForm({{"a", ""}, {"", "b"}}), "a=&=b");
  EXPECT_EQ(EncodeForm({{"k y", "a&b=c+d/e?f%g"}}), "k%20y=a%26b%3Dc%2Bd%2Fe%3Ff%25g");
  EXPECT_EQ(EncodeForm({{"n", "Az09-._~"}, {"é", "\xff"}}), "n=Az09-._~&%C3%A9=%FF");
}

}  // namespace
}  // namespace vekt::test
