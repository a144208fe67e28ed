// The account backend as a library: an HTTP server on host:port that serves the game's account
// requests from a storage URL. Start() returns once the port is bound; Stop() (or the destructor)
// stops accepting, lets the requests in flight finish, and closes the storage.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api.h"
#include "http_server.h"

namespace vekt::backend {

class Storage;

struct BackendOptions {
  std::string host = "127.0.0.1";
  int port = 8080;     // 0: any free port (see BackendServer::port())
  std::string db_url;  // "sqlite:PATH" or "postgresql://..."
  // A PostgreSQL password kept out of the URL (read from a file by the program); libpq also takes
  // PGPASSWORD and PGPASSFILE from the environment when neither gives one.
  std::string db_password;
  std::string content_dir;  // holds account/default_profile.json; empty: DefaultContentDir()
  std::string base_path = "/api/v1/";
  int threads = 80;  // requests handled at once (a connection waiting for its request takes none)
  std::size_t max_body_bytes = 64 * 1024;
  HttpLimits limits;  // its body size is max_body_bytes
  ApiOptions api;
  // "trace", "debug", "info", "warning", "error", "critical" or "off"; empty: the level the
  // program's logging is set to (--log-level, --quiet).
  std::string log_level;
  // Receives every log line (one per request, plus start and stop), formatted, without its
  // newline; empty: standard error.
  std::function<void(std::string_view)> log;
  // Serves the backend's metrics on an address of their own, at /metrics (docs/metrics.md lists
  // them), apart from the players' port; an empty host: none. Port 0: any free port.
  std::string metrics_host;
  int metrics_port = 0;
};

// A database URL as it may be shown: without a password in its user part or its parameters.
std::string WithoutPassword(std::string_view url);

// Process-wide library set-up for a program that runs a backend. Call it at the start of main,
// before any thread starts and before anything in the process uses SQLite; later calls change
// nothing. It turns off SQLite's memory statistics, which take one process-wide lock on every
// allocation and so serialise concurrent reads. A process that skips it works the same, slower.
void PrepareProcess();

// Where the content files are when no directory is given: $VEKT_CONTENT_DIR, else the source tree's.
std::string DefaultContentDir();
// The program's data directory: $XDG_DATA_HOME/vekt, else ~/.local/share/vekt (not created here).
std::string DefaultDataDir();
// The database a backend uses when none is named: a SQLite file in `data_dir`.
std::string DefaultDbUrl(const std::string& data_dir);

class BackendServer {
 public:
  struct Impl;

  // Nothing (and `error` says why) when the storage, the content or the port fails.
  static std::unique_ptr<BackendServer> Start(BackendOptions options, std::string& error);
  ~BackendServer();

  BackendServer(const BackendServer&) = delete;
  BackendServer& operator=(const BackendServer&) = delete;

  int port() const;
  // "http://HOST:PORT/api/v1/": what the game's base URL setting holds for this server.
  std::string base_url() const;
  // "http://HOST:PORT/metrics", or empty when the backend serves no metrics.
  std::string metrics_url() const;
  void Stop();
  Storage& storage();

 private:
  explicit BackendServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::backend
