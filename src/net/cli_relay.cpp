// `vekt relay`: the networking relay as its own process, over ENet/UDP.
//
//   vekt relay --listen 0.0.0.0:7350 [--max-clients N] [--max-rooms N] [--max-players N] ...
//
// Logs connections, rooms and drops to stdout; stops cleanly on SIGINT or SIGTERM (every client is
// told the relay is going). The signals are taken with a signalfd, so no handler and no global state.
#include <fmt/core.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main/commands.h"
#include "net/enet_transport.h"

namespace vekt::cli {

namespace {

struct RelayOptions {
  std::string listen = "0.0.0.0:7350";
  net::RelaySettings relay;
  net::EnetServerOptions server;
};

int RunRelay(const RelayOptions& options) {
  const double start = net::SteadySeconds();
  auto print = [start](const char* level, const std::string& text) {
    std::printf("[%9.3f] %s%s\n", net::SteadySeconds() - start, level, text.c_str());
    std::fflush(stdout);
  };
  net::EnetServerOptions server = options.server;
  if (!net::ParseHostPort(options.listen, server.host, server.port)) {
    print("error: ", "--listen takes HOST:PORT, not \"" + options.listen + "\"");
    return 2;
  }

  // Take SIGINT and SIGTERM as readable events instead of handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    print("error: ", "cannot block the stop signals");
    return 1;
  }
  int sigfd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sigfd < 0) {
    print("error: ", "cannot watch the stop signals");
    return 1;
  }

  net::EnetRelayServer relay(options.relay, server, net::SteadySeconds,
                             [&print](net::RelayLogLevel level, const std::string& t) {
                               print(level == net::RelayLogLevel::Info      ? ""
                                     : level == net::RelayLogLevel::Warning ? "warning: "
                                                                            : "error: ",
                                     t);
                             });
  std::string error;
  if (!relay.Start(error)) {
    print("error: ", error);
    close(sigfd);
    return 1;
  }
  print("", fmt::format(
                "Relay listening on {}:{} (at most {} clients, {} rooms, {} players a room, messages of {} "
                "bytes)",
                server.host, relay.port(), std::min(options.relay.maxClients, server.maxClients),
                options.relay.maxRooms, options.relay.maxPlayersPerRoom, options.relay.maxMessageSize));
  for (;;) {
    relay.Service(10);
    signalfd_siginfo info;
    if (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      print("", std::string("Stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
      break;
    }
  }
  relay.Stop();
  close(sigfd);
  print("", "Relay stopped");
  return 0;
}

}  // namespace

void AddRelayCommand(CLI::App& app) {
  auto options = std::make_shared<RelayOptions>();
  CLI::App* sub = app.add_subcommand("relay", "Run the networking relay: rooms over ENet/UDP");
  sub->add_option("--listen", options->listen, "Address to listen on, HOST:PORT (port 0: any free port)")
      ->capture_default_str();
  sub->add_option("--max-clients", options->relay.maxClients, "Clients connected at once")
      ->capture_default_str();
  sub->add_option("--max-rooms", options->relay.maxRooms, "Rooms at once")->capture_default_str();
  sub->add_option("--max-players", options->relay.maxPlayersPerRoom, "Players in one room")
      ->capture_default_str();
  sub->add_option("--max-message", options->relay.maxMessageSize, "Bytes in one message")
      ->capture_default_str();
  sub->add_option("--max-properties", options->relay.maxPropertiesPerTable, "Entries in one property table")
      ->capture_default_str();
  sub->add_option("--max-buffered", options->relay.maxBufferedPerRoom,
                  "Buffered calls and objects kept per room, together")
      ->capture_default_str();
  sub->add_option("--peers-per-address", options->server.peersPerAddress, "Connections from one address")
      ->capture_default_str();
  sub->callback([options] { std::exit(RunRelay(*options)); });
}

}  // namespace vekt::cli
