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

namespace vekt::backend {

class Storage;

struct BackendOptions {
  std::string host = "127.0.0.1";
  int port = 8080;          // 0: any free port (see BackendServer::port())
  std::string db_url;       // "sqlite:PATH" or "postgresql://..."
  std::string content_dir;  // holds account/default_profile.json; empty: DefaultContentDir()
  std::string base_path = "/api/v1/";
  int threads = 80;  // one per keep-alive connection served at once
  std::size_t max_body_bytes = 64 * 1024;
  ApiOptions api;
  // Receives every log line (one per request, plus start and stop); empty: standard error.
  std::function<void(std::string_view)> log;
  // When set, an empty handler answers POSTs to this path: the base of the benchmark.
  std::string bench_empty_path;
};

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
  void Stop();
  Storage& storage();

 private:
  explicit BackendServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::backend
