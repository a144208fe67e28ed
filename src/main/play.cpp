// `vekt play`: the whole game in one process. An in-process relay, an in-process backend on SQLite in
// the data directory, and one game client on the autopilot (client_run.h). The relay's clock is the
// game's own, so the run steps on simulated time as fast as it can unless told to keep the wall
// clock's pace.
//
// Exit codes: 0 a finished match, 1 a failure on the way (the step is named on stderr), 3 the
// simulated-time limit passed before the match finished.
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <string>

#include "backend.h"
#include "main/client_run.h"
#include "main/commands.h"
#include "net/inprocess.h"
#include "platform/social_tokens.h"

namespace vekt::cli {
namespace {

struct PlayOptions {
  ClientOptions client;
  bool local = false;
  bool realtime = false;
};

int RunPlay(const PlayOptions& o) {
  const std::filesystem::path data =
      o.client.data.empty() ? DefaultDataDir() : std::filesystem::path(o.client.data);
  std::unique_ptr<backend::BackendServer> backend;
  // The social network's token check on loopback: the client's social logins get their tokens from
  // it, and the backend checks them with it.
  std::shared_ptr<SocialTokenService> socialTokens;
  if (!o.local) {
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    backend::BackendOptions b;
    b.port = 0;
    b.db_url = "sqlite:" + (data / "backend.sqlite3").string();
    if (const char* content = std::getenv("VEKT_CONTENT_DIR")) b.content_dir = content;
    b.threads = 4;
    b.log_level = "warning";
    std::string error;
    socialTokens = SocialTokenService::Start({}, error);
    if (!socialTokens) {
      spdlog::error("vekt play: {}", error);
      return kExitFailed;
    }
    b.api.social_check = backend::HttpSocialCheck(socialTokens->checkUrl());
    backend = backend::BackendServer::Start(std::move(b), error);
    if (!backend) {
      spdlog::error("vekt play: the backend did not start: {}", error);
      return kExitFailed;
    }
  }
  double clock = 1000.0;  // the relay's and the client's clock: game time
  net::InProcessRelay relay(
      net::RelaySettings{}, [&clock] { return clock; },
      [](net::RelayLogLevel, const std::string& text) { spdlog::debug("relay: {}", text); });
  ClientSetup s;
  s.command = "play";
  s.dataDir = data / "client";
  s.replayDir = data / "replays";
  s.network.transport = [&relay] { return relay.CreateTransport(); };
  s.network.clock = [&clock] { return clock; };
  s.backendUrl = backend ? backend->base_url() : std::string();
  s.socialTokens = socialTokens;
  s.afterStep = [&](double dt) {
    relay.Pump();
    clock += dt;
  };
  s.paced = o.realtime;
  s.waitForBackend = true;
  return RunClient(o.client, std::move(s));
}

}  // namespace

void AddPlayCommand(CLI::App& app) {
  auto o = std::make_shared<PlayOptions>();
  CLI::App* play = app.add_subcommand("play", "Play a whole match: lobby, battle royale with bots, summary");
  AddClientOptions(*play, o->client);
  play->add_flag("--local", o->local, "Local mode: no backend, the profile stays on this device");
  play->add_option("--data", o->client.data,
                   "Data directory (default: $XDG_DATA_HOME/vekt or ~/.local/share/vekt)");
  play->add_flag("--realtime", o->realtime,
                 "Keep the wall clock's pace instead of stepping as fast as possible");
  play->callback([o] {
    int rc = RunPlay(*o);
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace vekt::cli
