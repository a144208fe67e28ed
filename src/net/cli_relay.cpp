// `vekt relay`: the networking relay as its own process, over ENet/UDP.
//
//   vekt relay --listen 0.0.0.0:7350 [--max-clients N] [--max-rooms N] [--max-players N] ...
//              [--directory postgresql://... --advertise HOST:PORT --heartbeat S]
//
// With --directory the relay shares its lobby with the other relays on the same database (see
// net/directory.h); without it, it works alone.
//
// Logs connections, rooms and drops in the one format of every program (common/log_setup.h, with the
// program's --log-level and --quiet); stops cleanly on SIGINT or SIGTERM (every client is told the
// relay is going). The signals are taken with a signalfd, so no handler and no global state. Exit
// codes: 0 stopped on a signal, 1 could not run (the port is in use, ...), 2 an option out of range
// (refused while the options are read, with the usage).
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include "common/host_port.h"
#include "common/log_setup.h"
#include "common/metrics.h"
#include "main/commands.h"
#include "net/directory.h"
#include "net/enet_transport.h"
#include "net/relay_metrics.h"

namespace vekt::cli {

namespace {

// Options as typed, wide enough that a negative or oversized value is refused rather than wrapped.
struct RelayOptions {
  std::string listen = "0.0.0.0:7350";
  int64_t maxClients = 4000;
  int64_t maxRooms = 1000;
  int64_t maxPlayers = 64;
  int64_t maxMessage = 64 * 1024;
  int64_t maxProperties = 64;
  int64_t maxBuffered = 20000;
  int64_t maxRoomBuffer = 4 * 1024 * 1024;
  int64_t maxTotalBuffer = 256 * 1024 * 1024;
  int64_t maxLobbyBytes = 2048;
  int64_t maxQueued = 4 * 1024 * 1024;
  int64_t peersPerAddress = 64;
  double handshakeTimeout = 3;
  double timeScale = 1;  // the relay's clock runs this many times as fast as the wall clock
  double peerTimeout = 10;
  double reconnectGrace = 20;
  std::string directory;  // postgresql://... ; empty: the relay works alone
  std::string advertise;  // HOST:PORT clients of other relays are sent to; empty: the listen address
  double heartbeat = 1;
  std::string metrics;  // HOST:PORT of the metrics server; empty: none
};

// Entries of a relay outlive its last heartbeat by this many heartbeats.
constexpr double kExpiryBeats = 4;
// Seconds between two looks at the relay's listed rooms for the directory.
constexpr double kPublishInterval = 0.25;
// Seconds between two samples of the relay's state for the metrics.
constexpr double kMetricsInterval = 1;

std::string RandomHex(size_t bytes) {
  std::random_device device;
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned v = device() & 0xff;
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

int RunRelay(const RelayOptions& options) {
  auto logger = logs::Logger("relay");
  net::RelaySettings relay;
  relay.maxClients = static_cast<size_t>(options.maxClients);
  relay.maxRooms = static_cast<size_t>(options.maxRooms);
  relay.maxPlayersPerRoom = static_cast<int32_t>(options.maxPlayers);
  relay.maxMessageSize = static_cast<size_t>(options.maxMessage);
  relay.maxPropertiesPerTable = static_cast<uint32_t>(options.maxProperties);
  relay.maxBufferedPerRoom = static_cast<size_t>(options.maxBuffered);
  relay.maxBufferedBytesPerRoom = static_cast<size_t>(options.maxRoomBuffer);
  relay.maxBufferedBytes = static_cast<size_t>(options.maxTotalBuffer);
  relay.maxLobbyBytesPerRoom = static_cast<size_t>(options.maxLobbyBytes);
  relay.reconnectGrace = options.reconnectGrace;
  net::EnetServerOptions listen;
  listen.maxClients = relay.maxClients;
  listen.peersPerAddress = static_cast<size_t>(options.peersPerAddress);
  listen.maxQueuedPerClient = static_cast<size_t>(options.maxQueued);
  listen.handshakeTimeout = options.handshakeTimeout;
  listen.peerTimeout = options.peerTimeout;
  const HostPort address = ParseHostPort(options.listen).value_or(HostPort{});  // checked when read
  listen.host = address.host;
  listen.port = address.port;

  // Take SIGINT and SIGTERM as readable events instead of handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    logger->error("cannot block the stop signals");
    return 1;
  }
  int sigfd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sigfd < 0) {
    logger->error("cannot watch the stop signals");
    return 1;
  }

  const double scale = options.timeScale;
  auto clock = [scale] { return net::SteadySeconds() * scale; };
  net::EnetRelayServer server(relay, listen, clock, [&logger](net::RelayLogLevel l, const std::string& t) {
    logger->log(l == net::RelayLogLevel::Info      ? spdlog::level::info
                : l == net::RelayLogLevel::Warning ? spdlog::level::warn
                                                   : spdlog::level::err,
                "{}", t);
  });
  std::string error;
  if (!server.Start(error)) {
    logger->error("{}", error);
    close(sigfd);
    return 1;
  }
  logger->info(
      "Relay listening on {}:{} (at most {} clients, {} rooms, {} players a room, messages of {} bytes; "
      "kept for joiners: {} bytes a room, {} bytes in all; {} bytes queued a client)",
      listen.host, server.port(), relay.maxClients, relay.maxRooms, relay.maxPlayersPerRoom,
      relay.maxMessageSize, relay.maxBufferedBytesPerRoom, relay.maxBufferedBytes, listen.maxQueuedPerClient);
  // Metrics: counted on this thread, rendered on the metrics server's own.
  std::unique_ptr<net::RelayMetrics> relayMetrics;
  std::unique_ptr<metrics::MetricsServer> metricsServer;
  if (!options.metrics.empty()) {
    const HostPort at = ParseHostPort(options.metrics).value_or(HostPort{});  // checked when read
    relayMetrics = std::make_unique<net::RelayMetrics>();
    metricsServer = metrics::MetricsServer::Start(at.host, at.port, relayMetrics->registry(), error);
    if (!metricsServer) {
      logger->error("{}", error);
      server.Stop();
      close(sigfd);
      return 1;
    }
    server.SetObserver(relayMetrics.get());
    logger->info("Metrics on {}", metricsServer->url());
  }
  std::unique_ptr<net::RoomDirectory> directory;
  if (!options.directory.empty()) {
    net::DirectorySettings d;
    d.url = options.directory;
    d.address =
        options.advertise.empty() ? listen.host + ":" + std::to_string(server.port()) : options.advertise;
    d.relayId = d.address + "/" + RandomHex(8);
    if (options.advertise.empty() && (listen.host == "0.0.0.0" || listen.host == "::"))
      logger->warn(
          "Other relays send clients to {}, which reaches only this machine; give --advertise HOST:PORT",
          d.address);
    d.capacity = static_cast<int64_t>(relay.maxClients);
    d.heartbeat = options.heartbeat;
    d.expiry = options.heartbeat * kExpiryBeats;
    d.limits = relay.limits();
    logger->info(
        "Sharing rooms through the room directory as relay {} (heartbeat {} s, entries expire after {} s)",
        d.relayId, d.heartbeat, d.expiry);
    directory = std::make_unique<net::RoomDirectory>(
        std::move(d), [&logger](net::RelayLogLevel l, const std::string& t) {
          logger->log(l == net::RelayLogLevel::Info ? spdlog::level::info : spdlog::level::warn, "{}", t);
        });
  }
  double nextPublish = 0, nextSample = 0;
  for (;;) {
    server.Service(10);
    if (relayMetrics && net::SteadySeconds() >= nextSample) {
      nextSample = net::SteadySeconds() + kMetricsInterval;
      relayMetrics->Sample(server.core(), server.RoundTrips(), server.queuedBytes());
    }
    if (directory) {
      const double now = net::SteadySeconds();
      if (now >= nextPublish) {
        nextPublish = now + kPublishInterval;
        directory->Publish(static_cast<int64_t>(server.core().clientCount()), server.core().ListedRooms());
      }
      // Where new rooms go and what the lobbies list beside this relay's rooms, from the same read.
      net::RoomDirectory::News news = directory->TakeNews();
      if (news.others) server.core().SetOtherRelays(std::move(*news.others));
      if (news.rooms) server.core().SetRemoteRooms(std::move(*news.rooms));
    }
    signalfd_siginfo info;
    if (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      logger->info("Stopping on {}", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
  }
  directory.reset();
  server.Stop();
  server.SetObserver(nullptr);
  metricsServer.reset();
  close(sigfd);
  logger->info("Relay stopped (reliable sends refused: {})", server.reliableUnsent());
  return 0;
}

}  // namespace

void AddRelayCommand(CLI::App& app) {
  auto o = std::make_shared<RelayOptions>();
  CLI::App* sub = app.add_subcommand("relay", "Run the networking relay: rooms over ENet/UDP");
  const auto hostPort = [](const std::string& text) {
    return ParseHostPort(text) ? std::string() : "takes HOST:PORT, not " + text;
  };
  sub->add_option("--listen", o->listen, "Address to listen on, HOST:PORT (port 0: any free port)")
      ->check(hostPort)
      ->capture_default_str();
  // Every number with its range: a value outside it is a usage error (exit 2), never wrapped.
  auto number = [sub](const char* name, int64_t& value, int64_t min, int64_t max, const char* what) {
    sub->add_option(name, value, what)->check(CLI::Range(min, max))->capture_default_str();
  };
  const int64_t enetPeers = static_cast<int64_t>(net::kEnetMaxPeers);
  number("--max-clients", o->maxClients, 1, enetPeers, "Clients connected at once");
  number("--max-rooms", o->maxRooms, 1, 100000, "Rooms at once");
  number("--max-players", o->maxPlayers, 1, net::kMaxActorNumber, "Players in one room");
  number("--max-message", o->maxMessage, 1024, 4 * 1024 * 1024, "Bytes in one message");
  number("--max-properties", o->maxProperties, 1, 1024, "Entries in one property table");
  number("--max-buffered", o->maxBuffered, 0, 1000000, "Buffered calls and objects kept per room, together");
  number("--max-room-buffer", o->maxRoomBuffer, 0, int64_t{1} << 32,
         "Bytes of buffered calls and objects kept per room");
  number("--max-total-buffer", o->maxTotalBuffer, 0, int64_t{1} << 36,
         "Bytes of buffered calls and objects kept by all rooms together");
  number("--max-lobby-bytes", o->maxLobbyBytes, 0, 64 * 1024, "Bytes of a room's lobby-visible properties");
  number("--max-queued", o->maxQueued, 64 * 1024, int64_t{1} << 32,
         "Bytes waiting to be sent to one client; a client that stays over it is dropped");
  number("--peers-per-address", o->peersPerAddress, 1, enetPeers, "Connections from one address");
  sub->add_option("--handshake-timeout", o->handshakeTimeout,
                  "Seconds a connection that never completes its handshake keeps its slot")
      ->check(CLI::Range(0.1, 60.0))
      ->capture_default_str();
  sub->add_option("--peer-timeout", o->peerTimeout,
                  "Seconds without an answer after which a client's connection counts as lost (the room "
                  "names a new master when it was the master; it leaves unless it may come back)")
      ->check(CLI::Range(1.0, 120.0))
      ->capture_default_str();
  sub->add_option("--reconnect-grace", o->reconnectGrace,
                  "Seconds a client whose connection was lost keeps its actor, objects and place in its "
                  "room for coming back (0: it leaves at once)")
      ->check(CLI::Range(0.0, 600.0))
      ->capture_default_str();
  sub->add_option("--time-scale", o->timeScale,
                  "Relay seconds per wall second, for matches played faster than life (clients take the "
                  "same --time-scale); the handshake timeout and the reconnection grace pass as fast, "
                  "--peer-timeout stays in wall-clock seconds")
      ->check(CLI::Range(0.1, 50.0))
      ->capture_default_str();
  sub->add_option("--directory", o->directory,
                  "PostgreSQL URL of the room directory shared with other relays (postgresql://...); "
                  "without it the relay works alone");
  sub->add_option("--advertise", o->advertise,
                  "Address other relays send clients to, HOST:PORT (default: the listen address)")
      ->check(hostPort);
  sub->add_option("--heartbeat", o->heartbeat,
                  "Seconds between two heartbeats to the room directory; a relay's rooms leave the other "
                  "relays' lists 4 heartbeats after its last one")
      ->check(CLI::Range(0.1, 60.0))
      ->capture_default_str();
  sub->add_option("--metrics", o->metrics,
                  "Serve the relay's metrics for monitoring on HOST:PORT, at /metrics (text exposition "
                  "format; docs/metrics.md lists them); without it none are served")
      ->check(hostPort);
  sub->callback([o] { std::exit(RunRelay(*o)); });
}

}  // namespace vekt::cli
