// `vekt join`: one game client on the autopilot that plays over a relay and a backend elsewhere
// (`vekt relay`, `vekt backend`), the same way as `vekt play` (client_run.h): lobby, sign-in, quick
// match, the match, the summary, back to the lobby.
//
//   vekt join --relay HOST:PORT --backend URL [--name N] [--seed S] [--players P] ...
//             [--fake-lag MS[±JITTER] --fake-loss PCT]   (a bad network on purpose, for testing)
//
// Several of them play one match together: the first one's quick match creates the room (it is the
// master, the relay names another when it leaves), the others join it. With --players P every one
// waits in the room until P players are in it (or --wait seconds pass, or the match is under way);
// then the map loads and the master fills the places left with bots. The network clock is the
// relay's, so a client keeps the wall clock's pace, --time-scale times as fast when the relay runs
// with the same --time-scale.
//
// Exit codes: 0 a finished match, 1 a failure on the way (the step is named on stderr), 2 a usage
// error, 3 the time limit passed before the match finished.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "common/host_port.h"
#include "main/client_run.h"
#include "main/commands.h"
#include "net/enet_transport.h"

namespace vekt::cli {
namespace {

struct JoinOptions {
  ClientOptions client;
  std::string relay;
  std::string backend;
  double timeScale = 1;
  // A bad network on purpose, for testing: one-way latency and jitter, loss of the unreliable channel.
  std::string fakeLag;
  std::string fakeLoss;
};

// The link conditions the two options ask for, both ways, drawn from the client's seed.
net::LinkConditions FakeLink(const JoinOptions& o) {
  double lag = 0, jitter = 0, loss = 0;
  std::string error;
  if (!o.fakeLag.empty()) net::ParseFakeLag(o.fakeLag, lag, jitter, error);  // checked when read
  if (!o.fakeLoss.empty()) net::ParseFakeLoss(o.fakeLoss, loss, error);
  return net::LinkConditions::Both({lag / 1000, jitter / 1000, loss / 100, 0, 0}, o.client.seed);
}

// The backend's API root from what was typed: "http://host:8080" and "http://host:8080/api/v1/"
// both give the latter.
std::string ApiRoot(std::string url) {
  if (url.empty()) return url;
  if (url.back() != '/') url += '/';
  const std::string root = "api/v1/";
  if (url.size() < root.size() || url.compare(url.size() - root.size(), root.size(), root) != 0) url += root;
  return url;
}

std::filesystem::path DataDirFor(const JoinOptions& o) {
  if (!o.client.data.empty()) return o.client.data;
  const std::string who = o.client.name.empty() ? "guest-" + std::to_string(o.client.seed) : o.client.name;
  return DefaultDataDir() / "join" / who;
}

int RunJoin(const JoinOptions& o) {
  const HostPort relay = ParseHostPort(o.relay).value_or(HostPort{});  // checked when read
  const double scale = o.timeScale;
  ClientSetup s;
  s.command = "join";
  s.dataDir = DataDirFor(o);
  const net::LinkConditions link = FakeLink(o);
  s.network.transport = [relay, link] {
    return net::MakeEnetClientTransport(relay.host, relay.port, 10000, link);
  };
  // Relays that share one lobby hand rooms on other relays over to them.
  s.network.relayAt = [link](const std::string& address) -> std::unique_ptr<net::ClientTransport> {
    const std::optional<HostPort> there = ParseHostPort(address);
    if (!there) return nullptr;
    return net::MakeEnetClientTransport(there->host, there->port, 10000, link);
  };
  s.network.clock = [scale] { return net::SteadySeconds() * scale; };
  s.backendUrl = ApiRoot(o.backend);
  s.paced = true;
  s.rate = scale;
  return RunClient(o.client, std::move(s));
}

}  // namespace

void AddJoinCommand(CLI::App& app) {
  auto o = std::make_shared<JoinOptions>();
  CLI::App* join = app.add_subcommand("join", "Play a match over a relay and a backend, on the autopilot");
  join->add_option("--relay", o->relay, "The relay, HOST:PORT")
      ->required()
      ->check(
          [](const std::string& text) { return ParseHostPort(text) ? "" : "takes HOST:PORT, not " + text; });
  join->add_option("--backend", o->backend, "The backend's URL, http://HOST:PORT (empty: local mode)")
      ->required()
      ->check([](const std::string& text) {
        return text.empty() || text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0
                   ? ""
                   : "takes an http:// or https:// URL, not " + text;
      });
  AddClientOptions(*join, o->client);
  join->add_option("--players", o->client.players, "Players the room waits for before the match (1: none)")
      ->check(CLI::Range(1, 20))
      ->capture_default_str();
  join->add_option("--wait", o->client.wait, "Seconds of game time the room waits for them at most")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  join->add_option("--time-scale", o->timeScale,
                   "Game seconds per wall second; the relay must run with the same --time-scale")
      ->check(CLI::Range(0.1, 50.0))
      ->capture_default_str();
  join->add_option(
          "--fake-lag", o->fakeLag,
          "Testing: delay every message by MS milliseconds each way, give or take JITTER (MS[\u00b1JITTER], "
          "also MS+-JITTER)")
      ->check([](const std::string& text) {
        double lag = 0, jitter = 0;
        std::string error;
        return net::ParseFakeLag(text, lag, jitter, error) ? "" : error;
      });
  join->add_option("--fake-loss", o->fakeLoss,
                   "Testing: lose PCT percent of the unreliable messages each way")
      ->check([](const std::string& text) {
        double loss = 0;
        std::string error;
        return net::ParseFakeLoss(text, loss, error) ? "" : error;
      });
  join->add_option("--data", o->client.data,
                   "Data directory of this client (default: $XDG_DATA_HOME/vekt/join/NAME, or "
                   "guest-SEED without a name)");
  join->callback([o] {
    int rc = RunJoin(*o);
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace vekt::cli
