// `vekt relay`: the networking relay as its own process, over ENet/UDP.
//
//   vekt relay --listen 0.0.0.0:7350 [--max-clients N] [--max-rooms N] [--max-players N] ...
//
// Logs connections, rooms and drops to stderr (UTC time, level, source, message); stops cleanly on
// SIGINT or SIGTERM (every client is told the relay is going). The signals are taken with a signalfd,
// so no handler and no global state. Exit codes: 0 stopped on a signal, 1 could not run (the port is
// in use, ...), 2 a bad option.
#include <fmt/core.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>

#include "main/commands.h"
#include "net/enet_transport.h"

namespace vekt::cli {

namespace {

constexpr const char* kLogPattern = "%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v";

// Options as typed, wide enough to see a negative or oversized value before it reaches the relay.
struct RelayOptions {
  std::string listen = "0.0.0.0:7350";
  std::string logLevel = "info";
  bool quiet = false;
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
};

struct IntRange {
  const char* name;
  int64_t value, min, max;
};

std::shared_ptr<spdlog::logger> MakeLogger(spdlog::level::level_enum level) {
  auto logger = std::make_shared<spdlog::logger>("relay", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern(kLogPattern, spdlog::pattern_time_type::utc);
  logger->set_level(level);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// The options' checks; an empty text when every option is in range.
std::string CheckOptions(const RelayOptions& o) {
  const IntRange ranges[] = {
      {"--max-clients", o.maxClients, 1, int64_t{net::kEnetMaxPeers}},
      {"--max-rooms", o.maxRooms, 1, 100000},
      {"--max-players", o.maxPlayers, 1, net::kMaxActorNumber},
      {"--max-message", o.maxMessage, 1024, 4 * 1024 * 1024},
      {"--max-properties", o.maxProperties, 1, 1024},
      {"--max-buffered", o.maxBuffered, 0, 1000000},
      {"--max-room-buffer", o.maxRoomBuffer, 0, int64_t{1} << 32},
      {"--max-total-buffer", o.maxTotalBuffer, 0, int64_t{1} << 36},
      {"--max-lobby-bytes", o.maxLobbyBytes, 0, 64 * 1024},
      {"--max-queued", o.maxQueued, 64 * 1024, int64_t{1} << 32},
      {"--peers-per-address", o.peersPerAddress, 1, int64_t{net::kEnetMaxPeers}},
  };
  for (const IntRange& r : ranges)
    if (r.value < r.min || r.value > r.max)
      return fmt::format("{} takes a number from {} to {}, not {}", r.name, r.min, r.max, r.value);
  if (!(o.handshakeTimeout >= 0.1 && o.handshakeTimeout <= 60))
    return fmt::format("--handshake-timeout takes seconds from 0.1 to 60, not {}", o.handshakeTimeout);
  return {};
}

int RunRelay(const RelayOptions& options, const std::string& usage) {
  spdlog::level::level_enum level = spdlog::level::from_str(options.logLevel);
  bool levelKnown = level != spdlog::level::off || options.logLevel == "off";
  auto logger = MakeLogger(options.quiet ? spdlog::level::warn : levelKnown ? level : spdlog::level::info);
  auto usageError = [&](const std::string& text) {
    logger->error("{}", text);
    fmt::print(stderr, "\n{}", usage);
    return 2;
  };
  if (!levelKnown)
    return usageError("--log-level takes trace, debug, info, warning, error, critical or off, not \"" +
                      options.logLevel + "\"");
  if (std::string bad = CheckOptions(options); !bad.empty()) return usageError(bad);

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
  net::EnetServerOptions listen;
  listen.maxClients = relay.maxClients;
  listen.peersPerAddress = static_cast<size_t>(options.peersPerAddress);
  listen.maxQueuedPerClient = static_cast<size_t>(options.maxQueued);
  listen.handshakeTimeout = options.handshakeTimeout;
  if (!net::ParseHostPort(options.listen, listen.host, listen.port))
    return usageError("--listen takes HOST:PORT, not \"" + options.listen + "\"");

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

  net::EnetRelayServer server(relay, listen, net::SteadySeconds,
                              [&logger](net::RelayLogLevel l, const std::string& t) {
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
  for (;;) {
    server.Service(10);
    signalfd_siginfo info;
    if (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      logger->info("Stopping on {}", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
  }
  server.Stop();
  close(sigfd);
  logger->info("Relay stopped");
  return 0;
}

}  // namespace

void AddRelayCommand(CLI::App& app) {
  auto o = std::make_shared<RelayOptions>();
  CLI::App* sub = app.add_subcommand("relay", "Run the networking relay: rooms over ENet/UDP");
  sub->add_option("--listen", o->listen, "Address to listen on, HOST:PORT (port 0: any free port)")
      ->capture_default_str();
  sub->add_option("--max-clients", o->maxClients, "Clients connected at once (1 to 4095)")
      ->capture_default_str();
  sub->add_option("--max-rooms", o->maxRooms, "Rooms at once")->capture_default_str();
  sub->add_option("--max-players", o->maxPlayers, "Players in one room")->capture_default_str();
  sub->add_option("--max-message", o->maxMessage, "Bytes in one message")->capture_default_str();
  sub->add_option("--max-properties", o->maxProperties, "Entries in one property table")
      ->capture_default_str();
  sub->add_option("--max-buffered", o->maxBuffered, "Buffered calls and objects kept per room, together")
      ->capture_default_str();
  sub->add_option("--max-room-buffer", o->maxRoomBuffer, "Bytes of buffered calls and objects kept per room")
      ->capture_default_str();
  sub->add_option("--max-total-buffer", o->maxTotalBuffer,
                  "Bytes of buffered calls and objects kept by all rooms together")
      ->capture_default_str();
  sub->add_option("--max-lobby-bytes", o->maxLobbyBytes, "Bytes of a room's lobby-visible properties")
      ->capture_default_str();
  sub->add_option("--max-queued", o->maxQueued,
                  "Bytes waiting to be sent to one client; a client that stays over it is dropped")
      ->capture_default_str();
  sub->add_option("--peers-per-address", o->peersPerAddress, "Connections from one address")
      ->capture_default_str();
  sub->add_option("--handshake-timeout", o->handshakeTimeout,
                  "Seconds a connection that never completes its handshake keeps its slot")
      ->capture_default_str();
  sub->add_option("--log-level", o->logLevel, "trace, debug, info, warning, error, critical or off")
      ->capture_default_str();
  sub->add_flag("--quiet", o->quiet, "Log warnings and errors only");
  sub->callback([o, sub] { std::exit(RunRelay(*o, sub->help())); });
}

}  // namespace vekt::cli
